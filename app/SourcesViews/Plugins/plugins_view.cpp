#include "Plugins/plugins_view.h"

#include "Plugins/plugin_service.h"
#include "ruroz_app_core/library_model.h"

namespace ruroz {

PluginsView::PluginsView(LibraryModel& model, bool embedded, QWidget* parent)
    : QWidget(parent), model_(model), embedded_(embedded) {
  setObjectName("pluginsView");
}

PluginsView::~PluginsView() = default;

std::vector<AgentPlugin> PluginsView::filtered(const std::vector<AgentPlugin>&, const QString&) { return {}; }
void PluginsView::refresh() {}

}  // namespace ruroz

#include "connections_view.h"

#include "ruroz_app_core/library_model.h"

namespace ruroz {

ConnectionsView::ConnectionsView(LibraryModel& model, bool embedded, QWidget* parent)
    : QWidget(parent), model_(model), embedded_(embedded) {
  setObjectName("connectionsView");
}

QString ConnectionsView::executablePath(AgentTool) const { return QString::fromUtf8(kChecking); }

}  // namespace ruroz

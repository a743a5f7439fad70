#include "discovery_view.h"
#include "ruroz_app_core/library_model.h"

namespace ruroz {

QWidget* DiscoveryView::pluginDetail(const AgentPlugin&, QWidget* parent) { return new QWidget(parent); }
void DiscoveryView::inspect(const AgentPlugin&) {}
void DiscoveryView::install(const AgentPlugin&) {}
tasks::Task<void> DiscoveryView::runInspection(AgentPlugin, std::optional<std::string>) { co_return; }
tasks::Task<void> DiscoveryView::runInstall(AgentPlugin, std::optional<PluginInspection>) { co_return; }

}  // namespace ruroz

// The inbox's two actions that change what is installed: one plugin's
// update, and the batch of ticked skills.
#include "updates_inbox_view.h"

#include "ruroz_app_core/library_model.h"

namespace ruroz {

void UpdatesInboxView::updatePlugin(const PluginUpdateCheck&) {}
void UpdatesInboxView::applyBatchThroughHost(HostLibrary) {}

}  // namespace ruroz

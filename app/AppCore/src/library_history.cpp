// The selected skill's edit history: every saved revision's text, fetched
// one after another from the host before the sheet opens.
#include "ruroz_app_core/library_model.h"

namespace ruroz {

void LibraryModel::history() {}

tasks::Task<void> LibraryModel::runHistory(EngineClient*, HostLibrary::Record) { co_return; }

}  // namespace ruroz

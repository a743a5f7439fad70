#include "Plugins/plugin_opener.h"

#include "Plugins/plugin_service.h"
#include "ruroz_app_core/library_model.h"

namespace ruroz {

PluginOpener& PluginOpener::install(LibraryModel& model) { return *new PluginOpener(model); }

PluginOpener::PluginOpener(LibraryModel& model) : QObject(&model), model_(model) {}

void PluginOpener::open(const Skill&) {}

}  // namespace ruroz

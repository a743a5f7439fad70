#include "Plugins/plugin_service.h"

#include "ruroz_app_core/library_model.h"

namespace ruroz {

}  // namespace ruroz

#include "Plugins/plugin_wording.h"

namespace ruroz {

}  // namespace ruroz

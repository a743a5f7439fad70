// The system's network path monitor.
#include "ruroz_native_account/path_monitor.h"

namespace ruroz {

std::unique_ptr<PathMonitor> systemPathMonitor() { return nullptr; }

}  // namespace ruroz

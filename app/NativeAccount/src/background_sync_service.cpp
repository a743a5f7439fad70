// The background service bridge: the service command run as a child, its answer read into a state.
#include "ruroz_native_account/background_sync_service.h"

namespace ruroz {}  // namespace ruroz

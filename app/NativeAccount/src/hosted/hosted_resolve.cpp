// Retrying and resolving hosted operations.
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {}  // namespace ruroz

// Sharing a synced skill with a group: the session's sharing actions, their guards and texts.
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {}  // namespace ruroz

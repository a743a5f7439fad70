// The host work of sharing: share targets and lists, the share review, offering and withdrawing.
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {}  // namespace ruroz

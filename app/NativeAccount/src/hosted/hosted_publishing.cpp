// The publishing review, publishing, withdrawing and making a skill private.
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {}  // namespace ruroz

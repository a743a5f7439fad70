// Reviewed sync changes: the review requests, their files read back, approval, and the one-request actions.
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {}  // namespace ruroz

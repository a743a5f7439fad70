// The hosted-publishing gate, the hosted operations list and the reading of refusals.
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {}  // namespace ruroz

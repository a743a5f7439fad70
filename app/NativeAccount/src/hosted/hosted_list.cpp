// The account's publications, a skill's visibility and a publication's web address.
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {}  // namespace ruroz

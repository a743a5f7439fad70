// Preparing a publication: the verified source, its token, reading and saving drafts.
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {}  // namespace ruroz

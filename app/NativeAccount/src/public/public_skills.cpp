// Public hosted skills: discovering pages, inspecting a release, importing it.
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {}  // namespace ruroz

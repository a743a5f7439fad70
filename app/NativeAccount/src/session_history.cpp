// The cloud history of a synced skill: pages of revisions and conflicts, previews, restore and conflict decisions.
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {}  // namespace ruroz

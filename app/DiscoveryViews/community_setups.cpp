// The setups screens of the community section, over its browser.
#include "community_discovery_view.h"

namespace ruroz {}  // namespace ruroz

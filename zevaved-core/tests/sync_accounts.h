#pragma once
// The accounts and the group collection the sync tests sign in with and
// write to: this device's account, the account of the group's owner, and the
// one collection of the one group.
#include <string>

#include "zevaved_core/sync/collection_key.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_core::testing {

inline const sync::wire::Account kMe{"11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222"};
inline const sync::wire::Account kOwner{"33333333-3333-4333-8333-333333333333", "44444444-4444-4444-8444-444444444444"};
inline const std::string kGroup = "55555555-5555-4555-8555-555555555555";
inline const sync::groups::CollectionKey kKey{kGroup, "66666666-6666-4666-8666-666666666666"};

}  // namespace zevaved_core::testing

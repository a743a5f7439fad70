#pragma once
// The group, its collection and the member whose copy the group sync tests
// look at.
#include <string>

#include "ruroz_skill_core/group_sync/group_collection.h"
#include "ruroz_skill_core/sync/sync_types.h"

namespace group_test {

inline const std::string kGroup = "0b6f8e52-3c1d-4e2a-9f10-1a2b3c4d5e6f";
inline const std::string kCollection = "6c1f2e3d-4b5a-4978-8695-a4b3c2d1e0f9";
inline const std::string kMemberAccount = "7d2e3f4a-5b6c-4d7e-8f90-a1b2c3d4e5f6";
inline const std::string kMemberDevice = "11111111-1111-4111-8111-111111111111";

inline ruroz::GroupCollectionKey key() { return *ruroz::GroupCollectionKey::create(kGroup, kCollection); }
inline ruroz::SyncAccount memberAccount() { return *ruroz::SyncAccount::create(kMemberAccount, kMemberDevice); }

}  // namespace group_test

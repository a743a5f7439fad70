#pragma once
// The key that names one collection of one group.
#include <expected>
#include <string>
#include <string_view>

#include "zevaved_core/sync/error.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_core::sync::groups {

using wire::ReadResult;

struct CollectionKey {
  std::string groupId;
  std::string collectionId;

  // The key of outside ids: both canonical lowercase UUIDs, else the
  // protocol violation "invalid group or collection".
  static std::expected<CollectionKey, SyncError> create(std::string_view group_id, std::string_view collection_id);
  // groupId + "/" + collectionId: the name of the collection's entry in
  // the group state's `collections` map.
  std::string map_key() const { return groupId + "/" + collectionId; }

  static ReadResult<CollectionKey> deserialize(std::string_view text);
  void serialize(std::string& out) const;
  auto operator<=>(const CollectionKey&) const = default;
};

}  // namespace zevaved_core::sync::groups

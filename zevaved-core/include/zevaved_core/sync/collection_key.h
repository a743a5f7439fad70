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
  static constexpr std::string_view json_name = "CollectionKey";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("groupId", &CollectionKey::groupId),
        field("collectionId", &CollectionKey::collectionId),
    };
  }
  auto operator<=>(const CollectionKey&) const = default;
};

}  // namespace zevaved_core::sync::groups

// These records' codecs are compiled once, in groups.cpp.
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::CollectionKey>;

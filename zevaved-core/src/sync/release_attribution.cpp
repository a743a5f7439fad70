// Who owns each skill of a collection release: the group itself or the
// member whose share put it there, with a label ready to show.
#include <map>

#include "sync_detail.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/shares.h"

namespace zevaved_core::sync {

namespace json = zevaved_contracts::json;

namespace {

constexpr std::size_t kMaxEntries = 100;

using detail::protocol;

bool id_string(const json::Value* v) { return v && v->is_string() && wire::valid_id(v->as_string()); }

}  // namespace

std::expected<json::Value, SyncError> SyncEngine::release_attribution(const groups::CollectionKey& key,
                                                                      std::string_view release_id) {
  // Checked before the gate, so a bad id is named even without groups.
  if (!wire::valid_id(release_id)) return std::unexpected(protocol(shares::RELEASE_TEXT));
  ZV_TRY(group_preamble());
  const std::uint64_t seen = generation();
  const std::string path = "/groups/" + key.groupId + "/collections/" + key.collectionId + "/releases/" +
                           std::string(release_id) + "/attribution";
  const std::string body = ZV_TRY(get(path));
  const json::Value reply = ZV_TRY(decode_response<json::Value>(body));
  ZV_TRY(check_generation(seen));

  const json::Value* entries = reply.is_object() ? reply.find("entries") : nullptr;
  const json::Value* release = reply.is_object() ? reply.find("releaseId") : nullptr;
  if (!entries || !entries->is_array() || entries->as_array().empty() || entries->as_array().size() > kMaxEntries ||
      !release || !release->is_string() || release->as_string() != release_id)
    return std::unexpected(protocol(shares::ATTRIBUTION_TEXT));

  std::map<std::string, json::Value, std::less<>> owners;
  for (const auto& entry : entries->as_array()) {
    const json::Value* skill = entry.is_object() ? entry.find("skillId") : nullptr;
    if (!id_string(skill) || owners.contains(skill->as_string()))
      return std::unexpected(protocol(shares::ATTRIBUTION_ENTRY_TEXT));
    const json::Value* owner = entry.find("owner");
    const json::Value* kind = owner && owner->is_object() ? owner->find("kind") : nullptr;
    const bool group = kind && kind->is_string() && kind->as_string() == "group";
    const bool share = kind && kind->is_string() && kind->as_string() == "share";
    if (!group && !share) return std::unexpected(protocol(shares::ATTRIBUTION_OWNER_TEXT));
    json::Value value = json::Value::object();
    if (group) {
      value.add("kind", "group").add("label", shares::OWNED_BY_GROUP_TEXT);
    } else {
      const json::Value* share_id = owner->find("shareId");
      if (!id_string(share_id)) return std::unexpected(protocol(shares::ATTRIBUTION_OWNER_TEXT));
      json::Value shared_by;
      if (const json::Value* by = owner->find("sharedBy"); by && !by->is_null())
        shared_by = ZV_TRY(shares::attribution(*by, issuer_));
      const auto label = shares::shared_by_label(shared_by);
      value.add("kind", "share")
          .add("label", label ? json::Value(*label) : json::Value())
          .add("shareId", *share_id)
          .add("sharedBy", std::move(shared_by));
    }
    owners.emplace(skill->as_string(), std::move(value));
  }
  json::Value out = json::Value::object();
  for (auto& [skill, value] : owners) out.add(skill, std::move(value));
  return out;
}

}  // namespace zevaved_core::sync

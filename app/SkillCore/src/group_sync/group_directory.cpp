// Directory resources and their paths, the directory's group entries.
#include "ruroz_skill_core/group_sync/group_directory.h"

#include "../unicode_text.h"
#include "ruroz_skill_core/records/record_rules.h"

namespace ruroz {

std::expected<std::string, SyncFailure> GroupDirectoryResource::path() const {
  if (const auto* c = std::get_if<Collections>(&choice_)) {
    if (!record_rules::canonicalID(c->groupID)) return std::unexpected(SyncFailure::protocolViolation());
    return "/groups/" + c->groupID + "/collections";
  }
  if (const auto* r = std::get_if<Releases>(&choice_)) return r->key.path() + "/releases";
  if (std::holds_alternative<Groups>(choice_)) return "/groups";
  return "/account/memberships";
}

std::string GroupDirectoryDetail::toJSON() const {
  // Texts, an integer and a SyncJSON (which holds no number that cannot be
  // written): writing cannot fail.
  return JSONValue::writeObject({{"groupId", groupId},
                                 {"version", version},
                                 {"name", name},
                                 {"description", description},
                                 {"visibility", visibility},
                                 {"ownerAttribution", ownerAttribution.toJSONValue()},
                                 {"createdAt", createdAt}})
      .value_or("");
}

RecordResult<GroupDirectoryDetail> GroupDirectoryDetail::read(const JSONValue& value) {
  RecordReader r(value);
  GroupDirectoryDetail d;
  d.groupId = r.text("groupId");
  d.version = r.integer("version");
  d.name = r.text("name");
  d.description = r.text("description");
  d.visibility = r.text("visibility");
  d.ownerAttribution = r.member<SyncJSON>("ownerAttribution", &SyncJSON::read);
  d.createdAt = r.text("createdAt");
  return r.finish(std::move(d));
}

bool GroupDirectoryDetail::operator==(const GroupDirectoryDetail& o) const {
  using unicode_text::same;
  return same(groupId, o.groupId) && version == o.version && same(name, o.name) && same(description, o.description) &&
         same(visibility, o.visibility) && ownerAttribution == o.ownerAttribution && same(createdAt, o.createdAt);
}

}  // namespace ruroz

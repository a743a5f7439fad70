// The hosted operation form and the picking of entries out of the account's
// publication list.
#include <algorithm>

#include "../service/json_helpers.h"
#include "zevaved_core/sync/hosted_operations.h"
#include "zevaved_host/forms.h"
#include "zevaved_host/hosted_methods.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;
namespace hosted = zevaved_core::sync::hosted;

namespace {

bool member_is(const json::Value& entry, std::string_view key, std::string_view text) {
  const json::Value* m = entry.is_object() ? entry.find(key) : nullptr;
  return m && m->is_string() && m->as_string() == text;
}

std::optional<json::Value> first_with_status(const Publications& entries, std::string_view status) {
  auto found = std::ranges::find_if(entries, [&](const json::Value& e) { return member_is(e, "status", status); });
  if (found == entries.end()) return std::nullopt;
  return *found;
}

}  // namespace

json::Value hosted_operations_json(const std::vector<hosted::HostedOperation>& operations) {
  json::Value out = json::Value::array();
  for (const auto& op : operations) {
    json::Value rejected = json::Value::array();
    for (auto& field : op.rejected_fields()) rejected.push(std::move(field));
    json::Value o = json::Value::object();
    o.add("blocked", text_or_null(op.blocked))
        .add("complete", op.completed)
        .add("kind", op.kind)
        .add("operationId", op.id)
        .add("publicationId", op.publicationId)
        .add("rejectedFields", std::move(rejected))
        .add("resolution", text_or_null(op.resolution()))
        .add("responseCode", text_or_null(op.response_code()))
        .add("responseStatus", op.responseStatus ? json::Value(std::uint64_t{*op.responseStatus}) : json::Value())
        .add("uncertain", op.uncertain);
    out.push(std::move(o));
  }
  return out;
}

Publications entries_for_skill(const Publications& entries, std::string_view skill_id) {
  Publications kept;
  std::ranges::copy_if(entries, std::back_inserter(kept),
                       [&](const json::Value& e) { return member_is(e, "skillId", skill_id); });
  return kept;
}

std::optional<json::Value> next_published(const Publications& entries) { return first_with_status(entries, "published"); }
std::optional<json::Value> next_draft(const Publications& entries) { return first_with_status(entries, "draft"); }
std::optional<json::Value> next_withdrawn(const Publications& entries) { return first_with_status(entries, "withdrawn"); }

std::optional<json::Value> find_published_skill(const Publications& entries, std::string_view skill_id) {
  return next_published(entries_for_skill(entries, skill_id));
}

}  // namespace zevaved_host::service

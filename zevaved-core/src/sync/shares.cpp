#include "zevaved_core/sync/shares.h"

#include "record_io.h"

namespace zevaved_core::sync::shares {

ReadResult<std::vector<ShareRequest>> ShareRequest::deserialize(std::string_view text) {
  return json::read<std::vector<ShareRequest>>(text);
}

void ShareRequest::serialize(std::string& out) const { detail::append(out, *this); }

std::optional<json::Value> ShareTargets::next() {
  if (!live_ || index_ >= live_->size()) return std::nullopt;
  const json::Value& element = (*live_)[index_++];
  // Built in ascending key order, as every object value is held.
  static constexpr std::string_view kMembers[] = {"collectionId", "number", "releaseId", "sequence"};
  json::Value out = json::Value::object();
  for (auto name : kMembers) {
    const json::Value* member = element.find(name);
    out.add(std::string(name), member ? json::canonical(*member) : json::Value(nullptr));
  }
  return out;
}

}  // namespace zevaved_core::sync::shares

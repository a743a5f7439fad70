#include "zevaved_core/agents/agents.h"

namespace zevaved_core::manage {

namespace json = zevaved_contracts::json;

json::Value Agents::serialize() const { return *json::to_value(*this); }

std::expected<std::optional<Agents>, json::Error> Agents::deserialize(std::string_view text) {
  return json::read<std::optional<Agents>>(text);
}

std::expected<Agents, json::Error> Agents::from_value(const json::Value& value) {
  return json::from_value<Agents>(value);
}

}  // namespace zevaved_core::manage

// The codecs of the records declared in agents.h, compiled here once for the
// whole tree.
template struct zevaved_contracts::json::Codec<zevaved_core::manage::Agents>;

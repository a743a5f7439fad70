#pragma once
// Pieces every record's JSON form and checks use: an optional text written
// as null or left out, and the bare refusal of a value out of rule.
#include <expected>
#include <optional>
#include <string>

#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/sync/sync_failure.h"

namespace ruroz::record_forms {

inline JSONValue orNull(const std::optional<std::string>& text) { return text ? JSONValue(*text) : JSONValue(); }

// Adds the member only when present.
inline void putOptional(JSONValue::Object& o, const char* key, const std::optional<std::string>& text) {
  if (text) o.emplace(key, *text);
}

inline std::unexpected<SyncFailure> violation() { return std::unexpected(SyncFailure::protocolViolation()); }

}  // namespace ruroz::record_forms

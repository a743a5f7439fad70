#pragma once
// Small builders the record tests share: a JSON value from fixture text (a
// sync value or the app's own), the same object with one member replaced or
// removed, a repeated text, and the protocol violation readers refuse with.
#include <QTest>
#include <optional>
#include <string>
#include <string_view>

#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/sync/sync_failure.h"
#include "ruroz_skill_core/sync/sync_json.h"

namespace record_test {

inline ruroz::SyncJSON json(std::string_view text) {
  auto value = ruroz::SyncJSON::fromText(text);
  if (!value) qFatal("fixture does not read: %s", value.error().path.c_str());
  return *value;
}

// The object with one member replaced (or added); nullopt removes it.
inline ruroz::SyncJSON with(ruroz::SyncJSON value, const std::string& key, std::optional<ruroz::SyncJSON> member) {
  ruroz::SyncJSON::Object object = *value.object();
  if (member)
    object.insert_or_assign(key, std::move(*member));
  else
    object.erase(key);
  return ruroz::SyncJSON(std::move(object));
}

inline const ruroz::SyncFailure violation = ruroz::SyncFailure::protocolViolation();

inline ruroz::JSONValue parsed(const std::string& text) { return *ruroz::JSONValue::parse(text); }

inline std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace record_test

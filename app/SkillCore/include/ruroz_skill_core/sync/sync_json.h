#pragma once
// The JSON value of the sync records (no floating point: a fraction or an
// out-of-range number is not a SyncJSON), and the strict reader of wire bytes
// that the host relays from the cloud service: the bytes pass the host's own
// reply gate (in the app's dialect) before any record is read from them.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/sync/sync_failure.h"

namespace ruroz {

class SyncJSON {
 public:
  using Object = std::map<std::string, SyncJSON, std::less<>>;
  using Array = std::vector<SyncJSON>;
  struct Null {
    bool operator==(const Null&) const = default;
  };
  enum class Case { object, array, string, integer, boolean, null };

  SyncJSON() : v_(Null{}) {}
  SyncJSON(std::nullptr_t) : v_(Null{}) {}
  SyncJSON(Object o) : v_(std::move(o)) {}
  SyncJSON(Array a) : v_(std::move(a)) {}
  SyncJSON(std::string s) : v_(std::move(s)) {}
  SyncJSON(const char* s) : v_(std::string(s)) {}
  SyncJSON(std::int64_t i) : v_(i) {}
  SyncJSON(int i) : v_(static_cast<std::int64_t>(i)) {}
  SyncJSON(bool b) : v_(b) {}

  Case kind() const { return static_cast<Case>(v_.index()); }
  bool isNull() const { return kind() == Case::null; }
  const Object* object() const { return std::get_if<Object>(&v_); }
  const Array* array() const { return std::get_if<Array>(&v_); }
  std::optional<std::string> string() const;
  std::optional<std::int64_t> integer() const;
  std::optional<bool> boolean() const;

  // The member of an object; null only when the member holds null, nullptr
  // when it is missing or this is not an object.
  const SyncJSON* find(std::string_view key) const;

  // Same case and equal payloads; strings (and keys) compare as canonically
  // equivalent text.
  bool operator==(const SyncJSON& other) const;

  // Compact JSON with keys in ascending byte order and "/" unescaped; only
  // ever read back through SyncWireJSON::decode.
  std::string data() const;

  // The JSON form as a field of a record.
  JSONValue toJSONValue() const;
  // From a host value: null, boolean, integer (whole and below 9e15 in
  // magnitude), string, array, object, in that order; anything else fails.
  static RecordResult<SyncJSON> read(const JSONValue& value);
  // From JSON text by the project's reader, with exact 64-bit integers; a
  // fraction or a number outside the signed 64-bit range fails.
  static RecordResult<SyncJSON> fromText(std::string_view text);
  // A record written by its JSON writer and read back.
  template <class T>
  static RecordResult<SyncJSON> encoded(const T& record) {
    auto text = record.toJSONValue().write();
    if (!text) return std::unexpected(RecordError{text.error()});
    return fromText(*text);
  }

 private:
  std::variant<Object, Array, std::string, std::int64_t, bool, Null> v_;
};

// Why wire bytes did not read: the gate's refusal (protocolViolation) or the
// JSON reader's own error (a string that does not unescape, a record field
// that is missing or mistyped).
using SyncReadError = std::variant<SyncFailure, RecordError>;
template <class T>
using SyncReadResult = std::expected<T, SyncReadError>;

namespace SyncWireJSON {

// At most 6 MiB of UTF-8, one JSON value under the strict grammar (canonical
// integers, no repeated or canonically equivalent keys, nesting at most 32,
// nothing after it); the gate's refusals are protocolViolation, a string the
// reader cannot unescape is the reader's error.
std::expected<void, SyncReadError> scan(std::string_view bytes);

// The scan, then the record's reader over the same bytes.
template <class T>
SyncReadResult<T> decode(std::string_view bytes) {
  if (auto scanned = scan(bytes); !scanned) return std::unexpected(scanned.error());
  RecordResult<T> record = [&]() -> RecordResult<T> {
    if constexpr (std::is_same_v<T, SyncJSON>) {
      return SyncJSON::fromText(bytes);
    } else {
      auto value = JSONValue::parse(bytes);
      if (!value) return std::unexpected(RecordError{value.error()});
      return T::read(*value);
    }
  }();
  if (!record) return std::unexpected(record.error());
  return std::move(*record);
}

}  // namespace SyncWireJSON

}  // namespace ruroz

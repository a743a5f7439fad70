#pragma once
// The strict gate for cloud reply bodies. No reply is decoded until the gate
// accepts it; a refusal is a protocol violation, never retried as if the
// service were merely busy.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevaved_core/sync/error.h"

namespace zevaved_core::sync::wire {

inline constexpr std::size_t kMaxReplyBytes = 6'291'456;  // 6 MiB

inline constexpr std::string_view kNotBoundedUtf8 = "response is not bounded UTF-8";
inline constexpr std::string_view kTrailingData = "trailing data after JSON";
inline constexpr std::string_view kMalformedPrefix = "malformed JSON: ";

// Accepts a body of at most 6 MiB of UTF-8 holding exactly one JSON value
// with no repeated key in any object, nesting at most 32 deep, only `true`,
// `false`, `null` and plain integers as bare tokens, and nothing but
// whitespace after it. Otherwise a protocol violation whose message is one
// of the texts above ("malformed JSON: " followed by the reason).
std::expected<void, SyncError> check_strict(std::string_view body);

// The same check, giving only the refusal's message.
std::optional<std::string> strict_refusal(std::string_view body);

// Whose reading the gate stands before. The app reads replies the host relays
// with two differences: keys that are canonically equivalent (NFC) are one
// key, so a second spelling is a repeat; and a string whose escapes do not
// decode is refused with the JSON reader's own error, as the reader would,
// rather than as a malformed reply.
enum class StrictDialect { Host, App };

struct StrictRefusal {
  enum class Kind {
    Protocol,  // the gate's refusal; `message` as the texts above
    String,    // App only: the JSON reader's error for a string it cannot decode
  };
  Kind kind = Kind::Protocol;
  std::string message;
  bool operator==(const StrictRefusal&) const = default;
};

std::expected<void, StrictRefusal> check_strict(std::string_view body, StrictDialect dialect);

}  // namespace zevaved_core::sync::wire

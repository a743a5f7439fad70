#pragma once
// The one way into toml++ (header-only, no exceptions): every file that reads
// TOML includes this header instead of the library, so that the library is
// compiled with the same settings everywhere, and reads its text through
// `read_toml`, which gives it only what it handles soundly.
//
// Two hazards of the library are kept out here:
// - Its test for non-ASCII white space reaches an unreachable point (undefined
//   behaviour) for most of U+00A1..U+0499, U+2C5E..U+3057 and U+FB26..U+FEFE,
//   and it runs that test on every character where a key, a value or white
//   space may stand, on each character of a number or date it reads ahead
//   (quotes included), and in a multi-line basic string on the character
//   after a backslash and after a line-ending backslash's white space.
//   `toml_text_refusal` finds non-ASCII characters there first; no valid
//   TOML holds them there (TOML allows non-ASCII text only in strings and
//   comments), except after a line-ending backslash, which is refused too.
// - Its internal checks (`TOML_ASSERT`) abort a build without NDEBUG and are
//   promises to the optimiser (`TOML_ASSUME`) in one with it; some of them
//   fail on malformed text. Here a failed check is noted instead, in every
//   build, and the text is refused.
#include <expected>
#include <string>
#include <string_view>

#include "zevaved_core/agents/toml_text.h"

namespace zevaved_core::toml_reader {

// Set by a failed check inside toml++ during a `read_toml` on this thread.
inline thread_local bool check_failed = false;
inline void note_failed_check() noexcept { check_failed = true; }

inline constexpr std::string_view kFailedCheck = "the TOML reader could not follow this text";

}  // namespace zevaved_core::toml_reader

#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#define TOML_ASSERT(expr) ((expr) ? static_cast<void>(0) : ::zevaved_core::toml_reader::note_failed_check())
// With NDEBUG the library replaces TOML_ASSERT by nothing and its checks by
// promises to the optimiser; without it, they are all TOML_ASSERT above.
#pragma push_macro("NDEBUG")
#undef NDEBUG
#include <toml++/toml.h>
#pragma pop_macro("NDEBUG")
// The library's headers may have pulled in <cassert> without NDEBUG: assert
// follows the build's NDEBUG again.
#include <cassert>
// The switches above were for toml++ alone.
#undef TOML_HEADER_ONLY
#undef TOML_EXCEPTIONS
#undef TOML_ENABLE_FORMATTERS

namespace zevaved_core::toml_reader {

// The parsed document, or "{parser's message} at line {n}, column {n}".
inline std::expected<toml::table, std::string> read_toml(std::string_view text) {
  if (auto refusal = toml_text_refusal(text)) return std::unexpected(std::move(*refusal));
  check_failed = false;
  toml::parse_result result = toml::parse(text);
  const bool failed = check_failed;
  check_failed = false;
  if (failed) return std::unexpected(std::string(kFailedCheck));
  if (!result) {
    const toml::parse_error& e = result.error();
    return std::unexpected(std::string(e.description()) + " at line " + std::to_string(e.source().begin.line) +
                           ", column " + std::to_string(e.source().begin.column));
  }
  return std::move(result).table();
}

}  // namespace zevaved_core::toml_reader

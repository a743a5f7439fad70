#pragma once
// The one way into toml++ (header-only, no exceptions): every file that reads
// TOML includes this header instead of the library, so that the library is
// compiled with the same settings everywhere, and reads its text through
// `read_toml`, which gives it only what it handles soundly.
//
// Two hazards of the library are kept out here:
// - It reads ASCII soundly but not all non-ASCII text (see toml_text.h): it is
//   given the ASCII text of the same meaning, and its positions are turned
//   back into those of the text itself.
// - Its internal checks (`TOML_ASSERT`) abort a build without NDEBUG and are
//   promises to the optimiser (`TOML_ASSUME`) in one with it; some of them
//   fail on malformed text. Here a failed check is noted instead, in every
//   build, and the text is refused.
#include <cstddef>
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

// A parsed text: its document, and where in the text each of the library's
// positions is.
struct TomlDocument {
  toml::table table;
  AsciiToml ascii;

  // The byte offset in the text.
  std::size_t offset(const toml::source_position& p) const { return ascii.offset(p.line, p.column); }
};

// The parsed text, or "{why} at line {n}, column {n}" (the parser's message,
// or the refusal of AsciiToml::make).
inline std::expected<TomlDocument, std::string> read_toml(std::string_view text) {
  auto ascii = AsciiToml::make(text);
  if (!ascii) return std::unexpected(std::move(ascii.error()));
  check_failed = false;
  toml::parse_result result = toml::parse(ascii->text());
  const bool failed = check_failed;
  check_failed = false;
  if (failed) return std::unexpected(std::string(kFailedCheck));
  if (!result) {
    const toml::parse_error& e = result.error();
    const std::size_t at = ascii->offset(e.source().begin.line, e.source().begin.column);
    std::string why(e.description());
    // A literal string the library was given as a basic one: the quote it
    // names where it stopped is the text's own.
    if (at < text.size() && text[at] == '\'' && why.ends_with("saw '\"'")) why[why.size() - 2] = '\'';
    return std::unexpected(std::move(why) + " at " + AsciiToml::where(text, at));
  }
  return TomlDocument{std::move(result).table(), std::move(*ascii)};
}

}  // namespace zevaved_core::toml_reader

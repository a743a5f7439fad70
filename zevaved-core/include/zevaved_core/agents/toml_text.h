#pragma once
// The text toml++ is given in place of a TOML text (used by toml_reader.h, and
// kept apart from it so that its file does not compile the library).
//
// The library reads ASCII soundly, but not all non-ASCII text: its test for
// non-ASCII white space reaches an unreachable point (undefined behaviour)
// for most of U+00A1..U+0499, U+2C5E..U+3057 and U+FB26..U+FEFE, and it runs
// that test wherever it may meet white space, on characters it reads ahead
// past the end of a value too. So it is given only ASCII, a text that means
// the same:
// - a non-ASCII character in a basic string (one line or several) becomes
//   its \u or \U escape, which the library turns back into the character;
// - a literal string holding non-ASCII text becomes the basic string of the
//   same value, each backslash and quote escaped;
// - a non-ASCII character in a comment becomes as many '?' as it has bytes;
// - a byte order mark at the start is left out, as the library would skip it.
// TOML allows non-ASCII text nowhere else: there it is refused where it
// stands, and so are bytes that are not UTF-8 and a non-ASCII character right
// after a backslash (no escape starts so), before the library sees any of it.
// Strings and comments are found the way TOML finds them: outside a string
// or comment, no valid TOML holds '#', '"' or '\''. Lines stay as they were;
// only the escapes change the length of a line, and the positions the
// library reports are turned back into those of the original text.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zevaved_core::toml_reader {

class AsciiToml {
 public:
  // The ASCII text for `text` (any bytes), or why there is none: "{what} at
  // line {n}, column {n}", columns counted in code points as TOML editors
  // count them (after a byte order mark on line 1).
  static std::expected<AsciiToml, std::string> make(std::string_view text);

  const std::string& text() const { return ascii_; }

  // The byte offset in the original text of a line and column of the ASCII
  // text (both from 1). A position inside escapes written one after another
  // is that of the first one's character.
  std::size_t offset(std::size_t line, std::size_t column) const;

  // "line {n}, column {n}" of the byte offset in `original` (the text this
  // was made from), counted as `make` counts them.
  static std::string where(std::string_view original, std::size_t offset);

 private:
  // A part of the original text written with another length in the ASCII
  // text; between pieces the two texts run alike.
  struct Piece {
    std::size_t ascii_begin, original_begin, ascii_length, original_length;
  };
  std::string ascii_;
  std::vector<Piece> pieces_;
  std::vector<std::size_t> lines_;  // where each line of the ASCII text starts
};

}  // namespace zevaved_core::toml_reader

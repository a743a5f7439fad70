// The check that runs before toml++ reads a text (see toml_reader.h): it
// follows the text the way the library does as far as strings, comments and
// the values it reads ahead go, and finds the first non-ASCII character that
// the library could test for white space. Where the text is not TOML, it may
// refuse more than the library would reach, never less. The text is valid
// UTF-8 (its readers refuse anything else).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/utf8.h"
#include "zevaved_core/agents/toml_text.h"

namespace zevaved_core::toml_reader {

namespace {

constexpr std::string_view kOutsideStrings = "non-ASCII text outside a string or comment";
constexpr std::string_view kAfterBackslash = "non-ASCII text after a backslash in a multi-line string";

enum class TomlPlace { Outside, Bare, Comment, Basic, Literal, MultiBasic, MultiLiteral };

// The characters that end a value that is no string (is_value_terminator,
// for ASCII).
bool ends_bare_value(char32_t c) {
  return c == ' ' || c == '\t' || (c >= '\n' && c <= '\r') || c == ']' || c == '}' || c == ',' || c == '#';
}

// "dddd-dd-dd": a date the library reads on past one space, for a time.
bool bare_date(std::string_view run) {
  if (run.size() != 10 || run[4] != '-' || run[7] != '-') return false;
  for (std::size_t k : {0, 1, 2, 3, 5, 6, 8, 9})
    if (run[k] < '0' || run[k] > '9') return false;
  return true;
}

}  // namespace

std::optional<std::string> toml_text_refusal(std::string_view text) {
  // The library skips a byte order mark; its line 1 starts after it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  TomlPlace place = TomlPlace::Outside;
  // In a multi-line basic string: the next character is the one after a
  // backslash, or the library is skipping the white space (line breaks
  // included) after a line-ending backslash.
  bool escaped = false, skipping = false;
  // Outside strings: whether a value comes next (after =, in an array), the
  // arrays and inline tables open around it, and where the value that began
  // with a digit or a sign began. The library reads such a value ahead to
  // its end, testing each character for white space, quotes included, so
  // nothing in it starts a string. A date followed by one space it reads on
  // only when a digit comes next (a date and a time); before anything else
  // it steps back, and the value ends at the space. A key that begins so is
  // read one key character at a time and never ahead.
  bool value_next = false;
  std::vector<char> open;
  std::size_t bare_begin = 0;
  std::size_t line = 1, column = 1;
  auto refuse = [&](std::string_view what) {
    return std::string(what) + " at line " + std::to_string(line) + ", column " + std::to_string(column);
  };
  // The number of `quote` characters from `i` on.
  auto run = [&](std::size_t from, char quote) {
    std::size_t n = 0;
    while (from + n < text.size() && text[from + n] == quote) ++n;
    return n;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto decoded = zevaved_contracts::decode_utf8(text.substr(i));
    const std::size_t length = decoded ? decoded->length : 1;
    const char32_t c = decoded ? decoded->value : 0xFFFD;
    std::size_t step = length;  // bytes taken by this step
    std::size_t points = 1;     // code points taken by this step
    switch (place) {
      case TomlPlace::Outside:
        if (c >= 0x80) return refuse(kOutsideStrings);
        if (value_next && ((c >= '0' && c <= '9') || c == '+' || c == '-')) {
          place = TomlPlace::Bare;
          bare_begin = i;
          break;
        }
        if (c == '=') {
          value_next = true;
        } else if (c == '[') {
          // In a value an array; otherwise a table header, of keys.
          if (value_next) open.push_back('[');
        } else if (c == '{') {
          if (value_next) open.push_back('{');
          value_next = false;
        } else if (c == ']' || c == '}') {
          if (!open.empty() && open.back() == (c == ']' ? '[' : '{')) open.pop_back();
          value_next = false;
        } else if (c == ',') {
          value_next = !open.empty() && open.back() == '[';
        } else if (c == '\n') {
          if (open.empty()) value_next = false;
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '#') {
          value_next = false;
        }
        if (c == '#') {
          place = TomlPlace::Comment;
        } else if (c == '"' || c == '\'') {
          const bool multi = run(i, static_cast<char>(c)) >= 3;
          place = c == '"' ? (multi ? TomlPlace::MultiBasic : TomlPlace::Basic)
                           : (multi ? TomlPlace::MultiLiteral : TomlPlace::Literal);
          if (multi) step = points = 3;
        }
        break;
      case TomlPlace::Bare:
        if (c >= 0x80) return refuse(kOutsideStrings);
        if (ends_bare_value(c)) {
          // The space and the digit of a date's time are read as the value.
          if (c == ' ' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9' &&
              bare_date(text.substr(bare_begin, i - bare_begin))) {
            step = points = 2;
            break;
          }
          // The value ends before this character, which is read as outside.
          place = TomlPlace::Outside;
          value_next = false;
          continue;
        }
        break;
      case TomlPlace::Comment:
        // The line break after it is read as outside.
        if (c == '\n') {
          place = TomlPlace::Outside;
          continue;
        }
        break;
      case TomlPlace::Basic:
        // An escape takes the next character whatever it is; a line break
        // ends the string (as an error the library reports).
        if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
          const auto next = zevaved_contracts::decode_utf8(text.substr(i + 1));
          step = 1 + (next ? next->length : 1);
          points = 2;
        } else if (c == '"' || c == '\n') {
          place = TomlPlace::Outside;
        }
        break;
      case TomlPlace::Literal:
        if (c == '\'' || c == '\n') place = TomlPlace::Outside;
        break;
      case TomlPlace::MultiBasic:
        if (escaped) {
          escaped = false;
          if (c >= 0x80) return refuse(kAfterBackslash);
          // Space, tab and the line breaks (\v and \f too) start the
          // line-ending backslash; anything else is the escape's letter.
          if (c == ' ' || c == '\t' || (c >= '\n' && c <= '\r')) skipping = true;
          break;
        }
        if (skipping) {
          if (c == ' ' || c == '\t' || c == '\r' || c == '\n') break;
          if (c >= 0x80) return refuse(kAfterBackslash);
          skipping = false;
        }
        if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          // Up to five quotes are read together: fewer than three are text,
          // three to five end the string.
          const std::size_t n = std::min<std::size_t>(run(i, '"'), 5);
          step = points = n;
          if (n >= 3) place = TomlPlace::Outside;
        }
        break;
      case TomlPlace::MultiLiteral:
        if (c == '\'') {
          const std::size_t n = std::min<std::size_t>(run(i, '\''), 5);
          step = points = n;
          if (n >= 3) place = TomlPlace::Outside;
        }
        break;
    }
    // Line and column of the next character: a line break is always a step
    // of its own.
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      column += points;
    }
    i += step;
  }
  return std::nullopt;
}

}  // namespace zevaved_core::toml_reader

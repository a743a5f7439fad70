// The quoted form of strings and paths that the reader's refusal messages and
// the bundle refusals show.
#include <unicode/uchar.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/utf8.h"

namespace zevaved_contracts::json {
namespace {

// Printable: anything but controls, format characters, surrogates, private
// use, unassigned code points and separators other than the plain space.
// Combining marks (grapheme extenders) are escaped too, so that a quoted text
// never starts a line with a mark that would fuse with the quote.
bool shown_as_is(char32_t cp) {
  auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    case U_SPACE_SEPARATOR:
      return cp == U' ';
    default:
      return true;
  }
}

}  // namespace

std::string debug_quote(std::string_view text, NulForm nul) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Each ill-formed part shows as one U+FFFD, as in every other shown text.
  const std::string shown = utf8_lossy(text);
  std::string_view rest = shown;
  std::string out;
  out.reserve(shown.size() + 2);
  out.push_back('"');
  while (!rest.empty()) {
    const CodePoint d = *decode_utf8(rest);
    rest.remove_prefix(d.length);
    const char32_t cp = d.value;
    switch (cp) {
      case U'\0':
        if (nul == NulForm::CodePoint) break;
        out += "\\0";
        continue;
      case U'\t': out += "\\t"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      default: break;
    }
    bool plain_ascii = cp >= 0x20 && cp < 0x7F;
    if (plain_ascii || (cp >= 0x80 && shown_as_is(cp))) {
      append_utf8(out, cp);
      continue;
    }
    out += "\\u{";
    bool started = false;
    for (int shift = 20; shift >= 0; shift -= 4) {
      unsigned digit = (cp >> shift) & 0xF;
      if (digit || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    out.push_back('}');
  }
  out.push_back('"');
  return out;
}

}  // namespace zevaved_contracts::json

// Text helpers shared by the reader's refusal messages, the bundle refusals
// and text output: the quoted form of strings and paths, and the plain form
// a text line shows an outside name in.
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
// In a quoted text combining marks (grapheme extenders) are escaped too, so
// that it never starts with a mark that would fuse with the quote; a name
// shown plainly keeps them, or every decomposed accent would show as a code.
bool shown_as_is(char32_t cp, bool quoted) {
  auto c = static_cast<UChar32>(cp);
  if (quoted && u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return false;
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

// Appends `text` with every character a terminal or reader could take for
// something else written as an escape: \t \n \r, NUL as `nul` says, other
// non-printable characters as \u{hex}; each ill-formed UTF-8 part shows as
// one U+FFFD. `quoted` also escapes the quote and the backslash, for a text
// shown between quotes.
void append_escaped(std::string& out, std::string_view text, bool quoted, NulForm nul) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string shown = utf8_lossy(text);
  std::string_view rest = shown;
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
      case U'"':
      case U'\\':
        if (quoted) out.push_back('\\');
        out.push_back(static_cast<char>(cp));
        continue;
      default: break;
    }
    bool plain_ascii = cp >= 0x20 && cp < 0x7F;
    if (plain_ascii || (cp >= 0x80 && shown_as_is(cp, quoted))) {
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
}

}  // namespace

std::string debug_quote(std::string_view text, NulForm nul) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  append_escaped(out, text, true, nul);
  out.push_back('"');
  return out;
}

std::string display_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, false, NulForm::Short);
  return out;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  while (!text.empty()) {
    const auto cp = decode_utf8(text);
    text.remove_prefix(cp ? cp->length : 1);
    if (!cp) {
      ++width;
      continue;
    }
    const auto c = static_cast<UChar32>(cp->value);
    switch (u_charType(c)) {
      case U_NON_SPACING_MARK:
      case U_ENCLOSING_MARK:
      case U_FORMAT_CHAR:
        continue;
      default: break;
    }
    // A Hangul vowel or final consonant joins the syllable before it.
    const auto jamo = u_getIntPropertyValue(c, UCHAR_HANGUL_SYLLABLE_TYPE);
    if (jamo == U_HST_VOWEL_JAMO || jamo == U_HST_TRAILING_JAMO) continue;
    const auto east_asian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    width += east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH ? 2 : 1;
  }
  return width;
}

std::string terminal_json(std::string_view written, TerminalEscapes escapes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto unit = [](std::string& out, std::uint32_t u) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(u >> shift) & 0xF]);
  };
  const auto escaped = [escapes](char32_t c) {
    if (escapes == TerminalEscapes::Unprintable) return !shown_as_is(c, false);
    // The line and paragraph separators too: a reader of the output would
    // take them for line ends, as a text line's escapes say.
    return c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_BIDI_CONTROL);
  };
  std::string out;
  out.reserve(written.size());
  std::string_view rest = written;
  while (!rest.empty()) {
    if (static_cast<unsigned char>(rest.front()) < 0x7F) {
      out.push_back(rest.front());
      rest.remove_prefix(1);
      continue;
    }
    const auto cp = decode_utf8(rest);
    const std::string_view one = rest.substr(0, cp ? cp->length : 1);
    rest.remove_prefix(one.size());
    if (cp && !escaped(cp->value)) {
      out += one;
      continue;
    }
    const std::uint32_t c = cp ? cp->value : 0xFFFD;
    if (c < 0x10000) {
      unit(out, c);
    } else {
      unit(out, 0xD800 + ((c - 0x10000) >> 10));
      unit(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

}  // namespace zevaved_contracts::json

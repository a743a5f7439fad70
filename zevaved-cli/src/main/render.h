#pragma once
// Small renderings shared by the command line's texts.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_platform/error.h"

namespace zevaved_cli::render {

// A path as JSON shows it: invalid UTF-8 replaced.
inline std::string path_text(const std::filesystem::path& path) {
  return zevaved_platform::display_path(path.native());
}

// A name, path or engine detail as a text line shows it: control and other
// non-printable characters escaped, so that a folder named with a terminal
// escape sequence cannot act on the terminal or forge a line. Every outside
// text in a text line goes through here; JSON keeps the text as it is.
inline std::string shown(std::string_view text) { return zevaved_contracts::json::display_text(text); }
inline std::string shown(const std::string& text) { return shown(std::string_view(text)); }
inline std::string shown(const char* text) { return shown(std::string_view(text)); }
inline std::string shown(const std::filesystem::path& path) { return shown(std::string_view(path.native())); }

// A JSON value as a text line shows it: compact JSON in which every
// character that `shown` would escape is written as a \u escape, so that the
// text still reads as the same value and acts on no terminal.
inline std::string json_shown(const zevaved_contracts::json::Value& value) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto unit = [](std::string& out, std::uint32_t u) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(u >> shift) & 0xF]);
  };
  const std::string written = zevaved_contracts::json::write(value);
  std::string out;
  out.reserve(written.size());
  std::string_view rest = written;
  while (!rest.empty()) {
    // The writer has escaped every control below 0x20 already.
    if (static_cast<unsigned char>(rest.front()) < 0x7F) {
      out.push_back(rest.front());
      rest.remove_prefix(1);
      continue;
    }
    const auto cp = zevaved_contracts::decode_utf8(rest);
    const std::string_view one = rest.substr(0, cp ? cp->length : 1);
    rest.remove_prefix(one.size());
    if (cp && shown(one) == one) {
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

// "{:<width}": the text, then spaces up to `width` characters (UTF-8 code
// points, not bytes).
inline std::string padded(std::string_view text, std::size_t width) {
  std::size_t chars = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  std::string out(text);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

// The text, or JSON null when there is none.
inline zevaved_contracts::json::Value optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return zevaved_contracts::json::Value(*text);
}

}  // namespace zevaved_cli::render

#pragma once
// Small renderings shared by the command line's texts.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/json_reader.h"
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

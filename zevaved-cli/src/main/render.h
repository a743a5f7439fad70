#pragma once
// Small renderings shared by the command line's texts.
#include <algorithm>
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
// text in a text line goes through here; JSON keeps the value (`json_exact`).
inline std::string shown(std::string_view text) { return zevaved_contracts::json::display_text(text); }
inline std::string shown(const std::string& text) { return shown(std::string_view(text)); }
inline std::string shown(const char* text) { return shown(std::string_view(text)); }
inline std::string shown(const std::filesystem::path& path) { return shown(std::string_view(path.native())); }

// A JSON value as a text line shows it: compact JSON in which every
// character that `shown` would escape is written as a \u escape, so that the
// text still reads as the same value and acts on no terminal.
inline std::string json_shown(const zevaved_contracts::json::Value& value) {
  return zevaved_contracts::json::terminal_json(zevaved_contracts::json::write(value),
                                                zevaved_contracts::json::TerminalEscapes::Unprintable);
}

// What --json prints: the value exactly, with the characters a terminal
// would act on written as \u escapes (the same value).
// Plain ASCII, most of a large listing's output, is handed on uncopied.
inline std::string json_exact(std::string written) {
  if (std::ranges::none_of(written, [](char c) { return static_cast<unsigned char>(c) >= 0x7F; })) return written;
  return zevaved_contracts::json::terminal_json(written, zevaved_contracts::json::TerminalEscapes::Controls);
}

// "{:<width}": the text, then spaces up to `width` terminal columns
// (`display_width`), so that a wide or combining character keeps the
// columns after it in line.
inline std::string padded(std::string_view text, std::size_t width) {
  const std::size_t used = zevaved_contracts::json::display_width(text);
  std::string out(text);
  if (used < width) out.append(width - used, ' ');
  return out;
}

// The text, or JSON null when there is none.
inline zevaved_contracts::json::Value optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return zevaved_contracts::json::Value(*text);
}

}  // namespace zevaved_cli::render

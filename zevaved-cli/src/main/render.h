#pragma once
// Small renderings shared by the local engine commands.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zevaved_contracts/json.h"
#include "zevaved_platform/error.h"

namespace zevaved_cli::render {

// A path as text and JSON show it: invalid UTF-8 replaced.
inline std::string path_text(const std::filesystem::path& path) {
  return zevaved_platform::display_path(path.native());
}

// "{:<width}": the text, then spaces up to `width` characters.
inline std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// The text, or JSON null when there is none.
inline zevaved_contracts::json::Value optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return zevaved_contracts::json::Value(*text);
}

}  // namespace zevaved_cli::render

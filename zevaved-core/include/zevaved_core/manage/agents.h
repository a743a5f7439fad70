#pragma once
// To which agents a skill or a collection is made available.
#include <expected>
#include <optional>
#include <string_view>

#include "zevaved_contracts/json.h"

namespace zevaved_core::manage {

struct Agents {
  bool claude = false;  // Claude Code
  bool codex = false;   // Codex

  // The object value {"claude": bool, "codex": bool}. Cannot fail.
  zevaved_contracts::json::Value serialize() const;
  // A member value of a document being read; `null` reads as none.
  static std::expected<std::optional<Agents>, zevaved_contracts::json::Error> deserialize(std::string_view text);
  static std::expected<Agents, zevaved_contracts::json::Error> from_value(const zevaved_contracts::json::Value& value);
  bool operator==(const Agents&) const = default;
};

}  // namespace zevaved_core::manage

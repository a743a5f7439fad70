#pragma once
// To which agents a skill or a collection is made available.
#include <expected>
#include <optional>
#include <string_view>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/record.h"

namespace zevaved_core::manage {

struct Agents {
  bool claude = false;  // Claude Code
  bool codex = false;   // Codex

  // The object value {"claude": bool, "codex": bool}. Cannot fail.
  zevaved_contracts::json::Value serialize() const;
  // A member value of a document being read; `null` reads as none.
  static std::expected<std::optional<Agents>, zevaved_contracts::json::Error> deserialize(std::string_view text);
  static std::expected<Agents, zevaved_contracts::json::Error> from_value(const zevaved_contracts::json::Value& value);
  static constexpr std::string_view json_name = "Agents";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("claude", &Agents::claude),
        field("codex", &Agents::codex),
    };
  }
  bool operator==(const Agents&) const = default;
};

}  // namespace zevaved_core::manage

// These records' codecs are compiled once, in agents.cpp.
extern template struct zevaved_contracts::json::Codec<zevaved_core::manage::Agents>;

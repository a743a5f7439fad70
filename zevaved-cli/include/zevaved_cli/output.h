#pragma once
#include <expected>
#include <string>

#include "zevaved_contracts/json.h"
#include "zevaved_core/error.h"

namespace zevaved_cli {

// The result of every successful command. Only the entry prints it.
struct Output {
  std::string text;                       // text mode: printed unchanged, carries its own line ends
  zevaved_contracts::json::Value json;    // JSON mode: printed under "result"
};

// What every command ends in: one Output or one core error.
using CommandResult = std::expected<Output, zevaved_core::Error>;

}  // namespace zevaved_cli

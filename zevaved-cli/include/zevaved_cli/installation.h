#pragma once
// The handover to the installation commands (`--version`, `doctor`,
// `service ...`, `self uninstall`), which run before the option grammar and
// read their own options.
#include <optional>
#include <string>
#include <vector>

#include "zevaved_cli/output.h"

namespace zevaved_cli {

// Offers the whole argument list, "--json" included. Nothing when the list is
// not the installation commands'; otherwise their answer.
std::optional<CommandResult> offer_to_installation(const std::vector<std::string>& arguments);

}  // namespace zevaved_cli

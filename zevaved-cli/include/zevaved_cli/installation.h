#pragma once
// The handover to the installation commands (`--version`, `doctor`,
// `service ...`, `self uninstall`), which run before the option grammar and
// read their own options.
#include <optional>
#include <string>
#include <vector>

#include "zevaved_cli/output.h"

namespace zevaved_cli {

// True when the installation commands own this argument list: after dropping
// every "--json", it is exactly "--version" or "-V", or its first word
// (skipping "--profile"/"--profile-dir" with their values and any other
// argument beginning with "-") is "self" or "service", or "doctor" is its only
// word.
bool installation_claims(const std::vector<std::string>& arguments);

// Offers the whole argument list, "--json" included. Nothing when the list is
// not the installation commands'; otherwise their answer.
std::optional<CommandResult> offer_to_installation(const std::vector<std::string>& arguments);

}  // namespace zevaved_cli

#pragma once
// The host's own PATH, which both the search for a tool and a tool's PATH
// are built from.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace zevaved_host::agents::detail {

// Every entry of PATH split at ':', empty ones included; none when unset.
inline std::vector<std::string> path_variable_entries() {
  std::vector<std::string> out;
  const char* value = std::getenv("PATH");
  if (!value) return out;
  std::string_view rest = value;
  while (true) {
    const auto colon = rest.find(':');
    out.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

}  // namespace zevaved_host::agents::detail

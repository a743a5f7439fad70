// Shared helpers of the command-line tests.
#pragma once
#include <string>
#include <vector>

using Args = std::vector<std::string>;

// An argument list as one readable line for failure messages: [a][b][].
inline std::string show(const Args& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

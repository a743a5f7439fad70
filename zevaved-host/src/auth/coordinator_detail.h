#pragma once
// Helpers shared by the coordinator's source files.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "zevaved_contracts/text.h"

namespace zevaved_host::credentials::detail {

// Text that held a secret, wiped when it goes out of scope.
struct Wiped {
  std::string text;
  ~Wiped() { zevaved_contracts::wipe(text); }
};

// A compact JSON object of text members, in the order given.
std::string compact_body(std::initializer_list<std::pair<std::string_view, std::string_view>> members);

}  // namespace zevaved_host::credentials::detail

#pragma once
// The one rule a skill's source address must meet before the cloud takes it.
#include <string_view>

namespace ruroz {

// Whether an address begins with a scheme (RFC 3986: a letter, then letters,
// digits, "+", "-" or ".", then ":").
bool hasScheme(std::string_view url);

}  // namespace ruroz

#pragma once
// UTF-8 well-formedness as the strict readers need it: shortest forms only,
// no surrogate code points, nothing above U+10FFFF.
#include <string>
#include <string_view>

namespace zevaved_core::sync {

bool is_valid_utf8(std::string_view bytes);

}  // namespace zevaved_core::sync

namespace zevaved_core::sync {

// The text with every ill-formed part replaced by U+FFFD: each maximal
// prefix of a valid sequence, or each single byte that starts none, becomes
// one replacement character.
std::string utf8_lossy(std::string_view bytes);

}  // namespace zevaved_core::sync

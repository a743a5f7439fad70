#pragma once
// UTF-8 well-formedness as the strict readers need it: shortest forms only,
// no surrogate code points, nothing above U+10FFFF.
#include <string_view>

namespace zevaved_core::sync {

bool is_valid_utf8(std::string_view bytes);

}  // namespace zevaved_core::sync

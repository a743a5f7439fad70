#pragma once
// UTF-8 well-formedness as the strict readers need it: shortest forms only,
// no surrogate code points, nothing above U+10FFFF.
#include <cstddef>
#include <optional>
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

namespace zevaved_core::sync {

// The code point at the start of the bytes and the number of bytes it takes;
// nothing when they do not start with a well-formed sequence.
struct CodePoint {
  char32_t value;
  std::size_t length;
};
std::optional<CodePoint> decode_utf8(std::string_view bytes);

}  // namespace zevaved_core::sync

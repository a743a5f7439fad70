#pragma once
// UTF-8 as every module reads and writes it: one decoder, one validity check,
// one lossy conversion and one encoder. Well-formed means shortest forms only,
// no surrogate code points and nothing above U+10FFFF.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zevaved_contracts {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code point at the start of the bytes and the number of bytes it takes;
// nothing when they do not start with a well-formed sequence.
struct CodePoint {
  char32_t value;
  std::size_t length;
};
std::optional<CodePoint> decode_utf8(std::string_view bytes);

bool valid_utf8(std::string_view bytes);

// The text with every ill-formed part replaced by U+FFFD: each maximal prefix
// of a valid sequence, or each single byte that starts none, becomes one
// replacement character.
std::string utf8_lossy(std::string_view bytes);

// Appends the encoding of a code point (a scalar value: no surrogate, at most
// U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

}  // namespace zevaved_contracts

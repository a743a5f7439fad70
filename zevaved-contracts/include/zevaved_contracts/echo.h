#pragma once
// Caller input repeated in a message: every error text that quotes a path, an
// id or a name the caller sent goes through `echoed`, so that no message grows
// with the input (a reply must always fit in one frame, whatever was sent).
#include <cstddef>
#include <string>
#include <string_view>

namespace zevaved_contracts {

// Characters of caller input that a message repeats at most.
inline constexpr std::size_t ECHOED_CHARACTERS = 200;
inline constexpr std::string_view ECHO_CUT_MARK = "\u2026";  // "…"

// The input as a message repeats it: its first ECHOED_CHARACTERS characters,
// then "…" when there were more. The cut falls between UTF-8 characters,
// never inside one.
inline std::string echoed(std::string_view input) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Every byte but a continuation byte (10xxxxxx) begins a character.
    if ((static_cast<unsigned char>(input[i]) & 0xC0) == 0x80) continue;
    if (characters++ == ECHOED_CHARACTERS) return std::string(input.substr(0, i)).append(ECHO_CUT_MARK);
  }
  return std::string(input);
}

}  // namespace zevaved_contracts

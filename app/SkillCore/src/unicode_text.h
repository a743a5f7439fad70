#pragma once
// Text as the records compare and count it (ICU): equal under canonical
// equivalence (NFC forms compared), lengths in user-perceived characters
// (extended grapheme clusters), never bytes or code units.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ruroz::unicode_text {

// The NFC form; bytes that are not UTF-8 stay as they are, so they equal only
// themselves.
std::string canonical(std::string_view text);
bool same(std::string_view a, std::string_view b);
inline bool same(const std::string& a, const std::string& b) { return same(std::string_view(a), std::string_view(b)); }
bool same(const std::optional<std::string>& a, const std::optional<std::string>& b);
std::size_t characters(std::string_view text);
// The full lower-case mapping of the root locale; bytes that are not UTF-8
// stay as they are.
std::string lower(std::string_view text);

}  // namespace ruroz::unicode_text

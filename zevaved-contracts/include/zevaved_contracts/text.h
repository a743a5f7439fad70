#pragma once
// Small text helpers every module shares: filling the "{}" placeholders of
// message templates, a count with its noun, comparing names without regard to ASCII case, reading
// hexadecimal digits and percent escapes, and wiping text that held a secret.
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zevaved_contracts {

// The template with each "{}", in order, replaced by the next argument; a
// "{}" left over when the arguments run out stays as it is.
inline std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(tmpl.size() + 64);
  auto arg = args.begin();
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out.push_back(tmpl[i]);
    }
  }
  return out;
}

// "1 file", "2 files", "0 files": the count and the noun in the number it
// takes.
inline std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Equal when the bytes match with ASCII letters compared regardless of case;
// every other byte must match exactly.
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The value of one hexadecimal digit (either case), or -1 for any other byte.
inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a "+" stands for in percent-encoded text: a space (form-encoded query
// values), a refusal (where only "%20" may spell a space), or itself.
enum class PlusSign { Space, Refused, Literal };

// Percent-encoded text with each "%XX" as its byte; none when a "%" lacks two
// hexadecimal digits, a "+" is refused, or the result is not UTF-8.
std::optional<std::string> percent_decode(std::string_view text, PlusSign plus);

// Overwrites the whole capacity with zeros (a shrunken secret may have left
// bytes past the end), then empties the text.
inline void wipe(std::string& bytes) {
  if (bytes.capacity() > 0) ::explicit_bzero(bytes.data(), bytes.capacity());
  bytes.clear();
}

}  // namespace zevaved_contracts

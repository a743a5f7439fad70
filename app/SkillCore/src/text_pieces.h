#pragma once
// A text cut at a separator, as the readers of addresses, links and cursors
// take them apart. The pieces view the text they were cut from.
#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace ruroz::text_pieces {

// Every piece between separators, empty ones included: "a::b" at ':' is
// "a", "" and "b", and an empty text is one empty piece.
inline std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

// The pieces between separators, empty ones dropped: separators in a row,
// at the start or at the end count as one.
inline std::vector<std::string_view> nonEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace ruroz::text_pieces

#pragma once
// A shortest edit script between two sequences of line numbers (equal lines
// share a number), by removals and insertions only.
#include <cstdint>
#include <span>
#include <vector>

namespace ruroz::detail {

struct EditScript {
  std::vector<bool> removed;   // per element of the first sequence
  std::vector<bool> inserted;  // per element of the second sequence
};

// Myers' O(ND) search in its linear-space form: the middle snake of each
// stretch splits it in two, which are solved the same way. The storage is two
// arrays over the diagonals, whatever the edit distance.
EditScript shortestEditScript(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

}  // namespace ruroz::detail

#pragma once
// A shortest edit script between two sequences of line numbers, by removals
// and insertions only. Callers give each distinct line one number (equal
// lines share it), so the search compares integers, not texts; what counts as
// equal (bytes, NFC, …) is the caller's choice when numbering.
#include <cstdint>
#include <span>
#include <vector>

namespace ruroz {

struct EditScript {
  std::vector<bool> removed;   // per element of the first sequence
  std::vector<bool> inserted;  // per element of the second sequence
};

// Turns `a` into `b`: elements of `a` not marked removed and elements of `b`
// not marked inserted form one longest common subsequence, in order. The
// script has the fewest removals plus insertions; among several such scripts
// one is chosen, always the same for the same input.
//
// Myers' O(ND) search in its linear-space form: the middle snake of each
// stretch splits it in two, which are solved the same way. The storage is two
// arrays over the diagonals, whatever the edit distance.
EditScript shortestEditScript(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

}  // namespace ruroz

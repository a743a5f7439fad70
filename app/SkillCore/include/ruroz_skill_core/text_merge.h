#pragma once
// The three-way merge of one text file, line by line: the baseline (when one
// is known) against the local and the upstream text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruroz {

// One stretch of the baseline: unchanged, or a region one or both sides
// changed. Texts are UTF-8.
struct MergeChunk {
  int id = 0;  // position in the list
  std::string base;  // "No baseline" without a baseline
  std::string local;
  std::string upstream;
  bool conflict = false;  // both sides changed the region, differently
  std::string suggested;
  bool operator==(const MergeChunk&) const = default;
};

namespace TextMerge {

// The chunks covering the whole baseline in order (their base texts joined
// give it back); without a baseline, one chunk holding both texts. Lines and
// texts compare by Unicode canonical equivalence.
std::vector<MergeChunk> chunks(const std::optional<std::string>& base, std::string_view local,
                               std::string_view upstream);

}  // namespace TextMerge

}  // namespace ruroz

// The three-way merge: each side's shortest line edits against the baseline,
// grouped where they touch or overlap, each group one changed chunk.
#include "ruroz_skill_core/text_merge.h"

#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <span>
#include <unordered_map>

#include "ruroz_skill_core/line_diff.h"

namespace ruroz::TextMerge {

namespace {

constexpr std::string_view kNoBaseline = "No baseline";

using Lines = std::vector<std::string_view>;

// The text cut after every line feed; the last piece has none and is empty
// when the text ends with one. A carriage return stays with its line.
Lines lines(std::string_view text) {
  Lines out;
  for (std::size_t start = 0;;) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, feed + 1 - start));
    start = feed + 1;
  }
}

bool ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The form canonically equivalent texts share (NFC). Bytes that are not
// UTF-8 stay as they are: they never equal a decoded form, and two of them
// are equal only byte for byte.
std::string canonical(std::string_view text) {
  // A leading byte order mark is a character of the line, not a marker.
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  const QString decoded = decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  if (decoder.hasError()) return std::string(text);
  return decoded.normalized(QString::NormalizationForm_C).toStdString();
}

bool sameText(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (ascii(a) && ascii(b)) return false;  // already in normal form
  return canonical(a) == canonical(b);
}

// Numbers lines so that canonically equivalent lines share a number.
class LineNumbers {
 public:
  std::vector<std::uint32_t> of(const Lines& lines) {
    std::vector<std::uint32_t> out;
    out.reserve(lines.size());
    for (const auto line : lines) {
      const std::string_view key = ascii(line) ? line : std::string_view(owned_.emplace_back(canonical(line)));
      out.push_back(numbers_.try_emplace(key, static_cast<std::uint32_t>(numbers_.size())).first->second);
    }
    return out;
  }

 private:
  std::deque<std::string> owned_;  // keys of non-ASCII lines; a deque never moves them
  std::unordered_map<std::string_view, std::uint32_t> numbers_;
};

// One run of change of one side, in baseline line positions: the lines
// [start, end) are replaced with `lines` (start == end inserts).
struct Edit {
  std::size_t start = 0;
  std::size_t end = 0;
  Lines lines;
  bool local = false;
};

// One side's edits in ascending order, separated by at least one common line;
// within a run, its removed lines come before its inserted ones.
std::vector<Edit> edits(const std::vector<std::uint32_t>& base, const Lines& side,
                        const std::vector<std::uint32_t>& sideNumbers, bool local) {
  const EditScript script = shortestEditScript(base, sideNumbers);
  auto removed = [&](std::size_t j) { return j < base.size() && script.removed[j]; };
  auto inserted = [&](std::size_t i) { return i < side.size() && script.inserted[i]; };
  std::vector<Edit> out;
  std::size_t j = 0, i = 0;
  while (j < base.size() || i < side.size()) {
    if (!removed(j) && !inserted(i)) {
      ++j, ++i;
      continue;
    }
    Edit edit{j, j, {}, local};
    for (;;) {
      if (removed(j))
        ++j;
      else if (inserted(i))
        edit.lines.push_back(side[i++]);
      else
        break;
    }
    edit.end = j;
    out.push_back(std::move(edit));
  }
  return out;
}

std::string joined(const Lines& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t k = from; k < to; ++k) out += lines[k];
  return out;
}

// The baseline lines [lo, hi) with one side's edits of a cluster applied.
std::string changed(std::span<const Edit> cluster, bool local, const Lines& base, std::size_t lo, std::size_t hi) {
  std::string out;
  std::size_t at = lo;
  for (const Edit& edit : cluster) {
    if (edit.local != local) continue;
    out += joined(base, at, edit.start);
    for (const auto line : edit.lines) out += line;
    at = edit.end;
  }
  out += joined(base, at, hi);
  return out;
}

}  // namespace

std::vector<MergeChunk> chunks(const std::optional<std::string>& base, std::string_view local,
                               std::string_view upstream) {
  if (!base) {
    return {MergeChunk{0, std::string(kNoBaseline), std::string(local), std::string(upstream),
                       !sameText(local, upstream), std::string(local)}};
  }
  const Lines baseLines = lines(*base), localLines = lines(local), upstreamLines = lines(upstream);
  LineNumbers numbers;
  const auto baseNumbers = numbers.of(baseLines);
  std::vector<Edit> all = edits(baseNumbers, localLines, numbers.of(localLines), true);
  std::vector<Edit> upstreamEdits = edits(baseNumbers, upstreamLines, numbers.of(upstreamLines), false);
  std::ranges::move(upstreamEdits, std::back_inserter(all));
  // At an equal start a local edit stays before an upstream one.
  std::ranges::stable_sort(all, {}, &Edit::start);

  std::vector<MergeChunk> out;
  auto unchanged = [&](std::size_t from, std::size_t to) {
    std::string text = joined(baseLines, from, to);
    out.push_back({static_cast<int>(out.size()), text, text, text, false, text});
  };
  std::size_t cursor = 0;
  for (std::size_t first = 0; first < all.size();) {
    // Edits that touch or overlap the cluster so far join it.
    const std::size_t lo = all[first].start;
    std::size_t hi = all[first].end;
    std::size_t last = first + 1;
    for (; last < all.size() && hi >= all[last].start; ++last) hi = std::max(hi, all[last].end);
    const std::span<const Edit> cluster(all.data() + first, last - first);

    if (cursor < lo) unchanged(cursor, lo);
    const bool byLocal = std::ranges::any_of(cluster, &Edit::local);
    const bool byUpstream = !std::ranges::all_of(cluster, &Edit::local);
    std::string localText = changed(cluster, true, baseLines, lo, hi);
    std::string upstreamText = changed(cluster, false, baseLines, lo, hi);
    const bool conflict = byLocal && byUpstream && !sameText(localText, upstreamText);
    std::string suggested = byLocal ? localText : upstreamText;
    out.push_back({static_cast<int>(out.size()), joined(baseLines, lo, hi), std::move(localText),
                   std::move(upstreamText), conflict, std::move(suggested)});
    cursor = hi;
    first = last;
  }
  if (cursor < baseLines.size()) unchanged(cursor, baseLines.size());
  return out;
}

}  // namespace ruroz::TextMerge

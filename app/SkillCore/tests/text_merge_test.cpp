// The three-way merge: the fixed cases, random edits on both sides, and the
// shortest edit script underneath it against a plain dynamic program.
#include <QTest>
#include <random>

#include "ruroz_skill_core/line_diff.h"
#include "qtest_main.h"
#include "ruroz_skill_core/text_merge.h"

using ruroz::MergeChunk;
using Chunks = std::vector<MergeChunk>;

namespace {

// Chunks with their ids in list order.
Chunks numbered(std::vector<MergeChunk> chunks) {
  for (std::size_t i = 0; i < chunks.size(); ++i) chunks[i].id = static_cast<int>(i);
  return chunks;
}

MergeChunk same(const std::string& text) { return {0, text, text, text, false, text}; }

const std::string kNFC = "caf\u00E9\n";
const std::string kNFD = "cafe\u0301\n";

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

// Up to four insertions, removals or replacements of lines drawn from a small
// set, so that equal lines recur.
std::vector<std::string> edited(std::vector<std::string> lines, std::mt19937& rng) {
  const char* words[] = {"a\n", "b\n", "c\n", "d\n", "e\n"};
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
  for (std::size_t n = pick(4); n > 0; --n) {
    const std::size_t at = pick(lines.size());
    switch (pick(2)) {
      case 0:
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), words[pick(4)]);
        break;
      case 1:
        if (at < lines.size()) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      default:
        if (at < lines.size()) lines[at] = words[pick(4)];
    }
  }
  return lines;
}

}  // namespace

class TextMergeTest : public QObject {
  Q_OBJECT

 private slots:
  void fixedCases() {
    const std::string lines8 = "0\n1\n2\n3\n4\n5\n6\n7\n";
    const struct {
      const char* name;
      std::optional<std::string> base;
      std::string local, upstream;
      Chunks expected;
    } cases[] = {
        {"no baseline, equal", std::nullopt, "a\n", "a\n", {{0, "No baseline", "a\n", "a\n", false, "a\n"}}},
        {"no baseline, different", std::nullopt, "a\n", "b\n", {{0, "No baseline", "a\n", "b\n", true, "a\n"}}},
        {"no baseline, equivalent", std::nullopt, kNFC, kNFD, {{0, "No baseline", kNFC, kNFD, false, kNFC}}},
        {"all equal", "a\nb", "a\nb", "a\nb", {same("a\nb")}},
        {"all empty", "", "", "", {same("")}},
        {"edit before the empty last line",
         "a\nb\n",
         "a\nB\n",
         "a\nb\n",
         {same("a\n"), {0, "b\n", "B\n", "b\n", false, "B\n"}, same("")}},
        {"upstream only",
         "a\nb\nc",
         "a\nb\nc",
         "a\nX\nc",
         {same("a\n"), {0, "b\n", "b\n", "X\n", false, "X\n"}, same("c")}},
        {"same change on both sides",
         "a\nb\nc",
         "a\nX\nY\nc",
         "a\nX\nY\nc",
         {same("a\n"), {0, "b\n", "X\nY\n", "X\nY\n", false, "X\nY\n"}, same("c")}},
        {"equivalent changes on both sides",
         "a\nb\nc",
         "a\n" + kNFC + "c",
         "a\n" + kNFD + "c",
         {same("a\n"), {0, "b\n", kNFC, kNFD, false, kNFC}, same("c")}},
        {"different changes on both sides",
         "a\nb\nc",
         "a\nX\nc",
         "a\nY\nc",
         {same("a\n"), {0, "b\n", "X\n", "Y\n", true, "X\n"}, same("c")}},
        {"insertion where the other edit ends",
         lines8,
         "0\n1\n2\nX\n5\n6\n7\n",
         "0\n1\n2\n3\n4\nY\n5\n6\n7\n",
         {same("0\n1\n2\n"), {0, "3\n4\n", "X\n", "3\n4\nY\n", true, "X\n"}, same("5\n6\n7\n")}},
        {"one common line between two edits",
         "0\n1\n2\n3\n4",
         "0\nA\n2\n3\n4",
         "0\n1\n2\nB\n4",
         {same("0\n"), {0, "1\n", "A\n", "1\n", false, "A\n"}, same("2\n"), {0, "3\n", "3\n", "B\n", false, "B\n"},
          same("4")}},
        {"carriage returns stay with their line",
         "a\r\nb",
         "a\r\nc",
         "a\r\nb",
         {same("a\r\n"), {0, "b", "c", "b", false, "c"}}},
        {"equivalent lines are common", kNFC + "x", kNFD + "x", kNFC + "x", {same(kNFC + "x")}},
        {"removal of every line",
         "a\nb\n",
         "",
         "a\nb\n",
         {{0, "a\nb\n", "", "a\nb\n", false, ""}, same("")}},
    };
    for (const auto& c : cases) {
      const Chunks got = ruroz::TextMerge::chunks(c.base, c.local, c.upstream);
      if (got != numbered(c.expected)) {
        for (const auto& g : got)
          qWarning("%d [%s] [%s] [%s] %d [%s]", g.id, g.base.c_str(), g.local.c_str(), g.upstream.c_str(), g.conflict,
                   g.suggested.c_str());
        QFAIL(c.name);
      }
    }
  }

  void randomEditsKeepEveryText() {
    std::mt19937 rng(20261215);
    for (int round = 0; round < 400; ++round) {
      std::vector<std::string> baseLines = edited({}, rng);
      for (int grow = 0; grow < round % 6; ++grow) baseLines = edited(baseLines, rng);
      std::string tail = round % 3 == 0 ? "tail" : "";
      const std::string base = joinedLines(baseLines) + tail;
      const std::string local = joinedLines(edited(baseLines, rng)) + tail;
      const std::string upstream = joinedLines(edited(baseLines, rng)) + (round % 5 == 0 ? "" : tail);

      const Chunks chunks = ruroz::TextMerge::chunks(base, local, upstream);
      std::string b, l, u;
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        const MergeChunk& c = chunks[i];
        QCOMPARE(c.id, static_cast<int>(i));
        b += c.base, l += c.local, u += c.upstream;
        if (c.conflict) QVERIFY(c.local != c.upstream && c.local != c.base && c.upstream != c.base);
        QCOMPARE(c.suggested, c.local == c.base ? c.upstream : c.local);
      }
      QVERIFY(!chunks.empty());
      QCOMPARE(b, base);
      QCOMPARE(l, local);
      QCOMPARE(u, upstream);
    }
  }

  void editScriptsAreShortest() {
    std::mt19937 rng(7);
    for (int round = 0; round < 600; ++round) {
      auto sequence = [&] {
        std::vector<std::uint32_t> s(std::uniform_int_distribution<std::size_t>(0, 14)(rng));
        for (auto& v : s) v = std::uniform_int_distribution<std::uint32_t>(0, round % 2 ? 2 : 6)(rng);
        return s;
      };
      const auto a = sequence(), b = sequence();
      const auto script = ruroz::shortestEditScript(a, b);
      std::vector<std::uint32_t> keptA, keptB;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!script.removed[i]) keptA.push_back(a[i]);
      for (std::size_t j = 0; j < b.size(); ++j)
        if (!script.inserted[j]) keptB.push_back(b[j]);
      QCOMPARE(keptA, keptB);
      // The longest common subsequence by the textbook table.
      std::vector<std::vector<std::size_t>> lcs(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
      for (std::size_t i = a.size(); i-- > 0;)
        for (std::size_t j = b.size(); j-- > 0;)
          lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
      QCOMPARE(keptA.size(), lcs[0][0]);
    }
  }
};

RUROZ_TEST(TextMergeTest)
#include "text_merge_test.moc"

// Random mutations of valid documents: every reader either reads or refuses
// with a positioned message, and whatever reads writes back to text that
// reads again the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/record.h"

namespace json = zevaved_contracts::json;
namespace zc = zevaved_contracts;

namespace {

enum class Mode { Fast, Slow };
constexpr auto json_variants(Mode) {
  using json::Variant;
  return std::array{Variant{Mode::Fast, "fast"}, Variant{Mode::Slow, "slow"}};
}

struct Part {
  std::string name;
  std::optional<std::uint32_t> count;
  static constexpr std::string_view json_name = "Part";
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &Part::name), json::field("count", &Part::count)};
  }
};

struct Doc {
  std::string id;
  std::int64_t at = 0;
  std::vector<Part> parts;
  std::map<std::string, bool> flags;
  std::optional<Mode> mode;
  json::RawJson raw;
  json::Value extra;
  std::optional<std::pair<std::string, std::uint16_t>> pair;
  static constexpr std::string_view json_name = "Doc";
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("id", &Doc::id),       field("at", &Doc::at),
                      field("parts", &Doc::parts), field("flags", &Doc::flags).or_default(),
                      field("mode", &Doc::mode),   field("raw", &Doc::raw).or_default(),
                      field("extra", &Doc::extra).or_default(), field("pair", &Doc::pair)};
  }
};

const std::string kSha = std::string(64, 'a');

std::vector<std::string> seeds() {
  return {
      R"({"format":"zevaved.bundle.v1","files":[{"path":"SKILL.md","size":5,"sha256":")" + kSha +
          R"(","executable":false},{"path":"docs/a.md","size":12,"sha256":")" + kSha + R"(","executable":true}]})",
      R"(["zevaved.bundle.v1",[["SKILL.md",1,")" + kSha + R"(",false]]])",
      R"({"id":"x\u0041","at":-12,"parts":[{"name":"p","count":3},["q",null]],"flags":{"a":true,"b":false},)"
      R"("mode":{"slow":null},"raw":{ "k" : [1, 2.5e3] },"extra":[null,"s",{"z":1}],"pair":["w",8080],"zz":[[{}]]})",
      R"(["id",0,[],{},"fast",null,{"a":[]},null])",
      R"([1,-0,1.5e-3,"\ud83d\ude00",{"a":{"b":[true,false,null]}}])",
  };
}

std::string mutate(std::string s, std::mt19937& rng) {
  static const std::string kBytes = "{}[],:\"\\0123456789-+.eEtrufalsn \n\tx\x01\xff";
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const int edits = 1 + static_cast<int>(pick(3));
  for (int k = 0; k < edits; ++k) {
    const std::size_t at = s.empty() ? 0 : pick(s.size() + 1);
    switch (pick(5)) {
      case 0:  // replace one byte
        if (!s.empty() && at < s.size()) s[at] = kBytes[pick(kBytes.size())];
        break;
      case 1:  // insert one byte
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), kBytes[pick(kBytes.size())]);
        break;
      case 2:  // delete a short run
        if (at < s.size()) s.erase(at, 1 + pick(4));
        break;
      case 3: {  // repeat a span elsewhere
        if (s.empty()) break;
        std::size_t from = pick(s.size());
        std::size_t len = std::min<std::size_t>(1 + pick(12), s.size() - from);
        s.insert(at, s.substr(from, len));
        break;
      }
      case 4:  // cut the end
        s.resize(std::min(s.size(), at));
        break;
    }
  }
  return s;
}

// A refusal from text names a place inside the text.
void expect_positioned(const json::Error& e, std::string_view text) {
  ASSERT_FALSE(e.message.empty());
  ASSERT_TRUE(e.position) << e.message;
  const auto lines = 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_GE(e.position->line, 1u);
  EXPECT_LE(e.position->line, lines) << e.text();
  // Columns count from 1, also on an empty line.
  EXPECT_LE(e.position->column, std::max<std::size_t>(text.size(), 1)) << e.text();
}

}  // namespace

TEST(Fuzz, MutatedDocumentsAreReadOrRefusedCleanly) {
  std::mt19937 rng(20250614);
  const auto base = seeds();
  int parsed = 0, records = 0, manifests = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = mutate(base[static_cast<std::size_t>(i) % base.size()], rng);
    SCOPED_TRACE(text);

    auto value = json::parse(text);
    if (value) {
      ++parsed;
      auto again = json::parse(json::write(*value));
      ASSERT_TRUE(again) << again.error().text();
      EXPECT_EQ(*again, *value);
    } else {
      expect_positioned(value.error(), text);
    }

    auto doc = json::read<Doc>(text);
    if (doc) {
      ++records;
      EXPECT_TRUE(value) << "a record read from text that is not JSON";
      auto written = json::to_text(*doc);
      ASSERT_TRUE(written);
      auto back = json::read<Doc>(*written);
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_EQ(json::to_text(*back).value(), *written);
      auto as_value = json::to_value(*doc);
      ASSERT_TRUE(as_value);
      auto from = json::from_value<Doc>(*as_value);
      ASSERT_TRUE(from) << from.error().text();
    } else {
      expect_positioned(doc.error(), text);
    }
    if (value) {
      // From the parsed value the same record is read or refused without a position.
      auto from = json::from_value<Doc>(json::canonical(*value));
      if (!from) {
        EXPECT_FALSE(from.error().position);
      }
    }

    auto manifest = zc::Manifest::from_json(text);
    if (manifest) {
      ++manifests;
      EXPECT_TRUE(value);
      auto re = zc::Manifest::from_json(manifest->canonical_bytes());
      ASSERT_TRUE(re) << re.error().text();
      EXPECT_EQ(*re, *manifest);
    } else {
      EXPECT_FALSE(manifest.error().text().empty());
    }
  }
  // The mutations keep some inputs readable, so both paths are exercised.
  EXPECT_GT(parsed, 100);
  EXPECT_GT(records, 20);
  EXPECT_GT(manifests, 20);
}

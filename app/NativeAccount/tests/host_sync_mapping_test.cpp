// Reading reviewed files window by window, and the bundle assembled from them.
#include <QTest>

#include "qtest_main.h"
#include "ruroz_native_account/host_sync_mapping.h"
#include "zevaved_contracts/manifest.h"

using ruroz::EngineError;
using ruroz::EngineResult;
using ruroz::HostReview;
using ruroz::HostSyncMapping;
using ruroz::JSONValue;

namespace {

// Answers with the scripted replies in turn and records each offset asked.
struct ScriptedReader {
  std::vector<EngineResult<JSONValue>> replies;
  std::vector<std::pair<std::string, std::int64_t>> asked;

  HostSyncMapping::ChunkReader reader() {
    return [this](const std::string& path, std::int64_t offset) -> EngineResult<JSONValue> {
      asked.emplace_back(path, offset);
      if (asked.size() > replies.size()) return std::unexpected(EngineError::protocolViolation("script exhausted"));
      return replies[asked.size() - 1];
    };
  }
};

std::string outcome(const EngineResult<std::string>& r) { return r ? "bytes " + *r : r.error().message(); }

}  // namespace

class HostSyncMappingTest : public QObject {
  Q_OBJECT

 private slots:
  void readFile() {
    using O = std::vector<std::int64_t>;
    const auto stale = EngineError::host("review_stale", "review again", false);
    struct Case {
      const char* name;
      std::int64_t size;
      std::vector<EngineResult<JSONValue>> replies;
      std::string expected;
      O offsets;
    };
    const Case cases[] = {
        {"whole text", 5, {JSONValue::object({{"text", "hello"}, {"complete", true}})}, "bytes hello", {0}},
        {"base64 windows append",
         6,
         {JSONValue::object({{"base64", "YWJj"}, {"complete", false}}),
          JSONValue::object({{"base64", "ZGVm"}, {"complete", true}})},
         "bytes abcdef",
         {0, 3}},
        {"no content at size 0", 0, {JSONValue::object({{"complete", true}})}, "bytes ", {0}},
        {"no content above 0",
         3,
         {JSONValue::object({{"complete", true}})},
         std::string(HostSyncMapping::noContent),
         {0}},
        {"undecodable base64", 3, {JSONValue::object({{"base64", "YW J"}})}, std::string(HostSyncMapping::noContent), {0}},
        {"complete missing ends the read", 6, {JSONValue::object({{"base64", "YWJj"}})}, "bytes abc", {0}},
        {"no progress",
         6,
         {JSONValue::object({{"base64", "YWJj"}, {"complete", false}}),
          JSONValue::object({{"base64", ""}, {"complete", false}})},
         std::string(HostSyncMapping::noProgress),
         {0, 3}},
        {"a text that does not advance",
         6,
         {JSONValue::object({{"text", "abc"}, {"complete", false}}),
          JSONValue::object({{"text", "abc"}, {"complete", false}})},
         std::string(HostSyncMapping::noProgress),
         {0, 3}},
        {"past the size", 2, {JSONValue::object({{"base64", "YWJj"}, {"complete", false}})},
         std::string(HostSyncMapping::pastSize), {0}},
        {"reader error unchanged", 3, {std::unexpected(stale)}, "review again", {0}},
    };
    for (const auto& c : cases) {
      ScriptedReader script{c.replies, {}};
      auto result = HostSyncMapping::readFile("docs/a.md", c.size, script.reader());
      QVERIFY2(outcome(result) == c.expected, (std::string(c.name) + ": " + outcome(result)).c_str());
      if (!result && c.expected != "review again") QCOMPARE(result.error().code(), std::string("protocol_violation"));
      O offsets;
      for (const auto& [path, offset] : script.asked) offsets.push_back(offset);
      QVERIFY2(offsets == c.offsets, c.name);
    }
  }

  void bundle() {
    auto file = [](std::string path, const std::string& bytes) {
      return HostReview::File{std::move(path), static_cast<std::int64_t>(bytes.size()), false,
                              zevaved_contracts::sha256_hex(bytes)};
    };
    // Files are read in the review's order; the bundle is sorted by path.
    ScriptedReader script{{JSONValue::object({{"text", "tool"}, {"complete", true}}),
                           JSONValue::object({{"text", "# doc"}, {"complete", true}})},
                          {}};
    auto built = HostSyncMapping::bundle({file("tool.sh", "tool"), file("SKILL.md", "# doc")}, script.reader());
    QVERIFY(built);
    QCOMPARE(script.asked[0].first, std::string("tool.sh"));
    QCOMPARE(built->manifest.files[0].path, std::string("SKILL.md"));
    QCOMPARE(built->contents, (std::vector<std::string>{"# doc", "tool"}));

    ScriptedReader wrong{{JSONValue::object({{"text", "# dog"}})}, {}};
    auto refused = HostSyncMapping::bundle({file("SKILL.md", "# doc")}, wrong.reader());
    QVERIFY(!refused);
    QCOMPARE(std::get<ruroz::SyncFailure>(refused.error()).text, std::string("File digest mismatch"));

    ScriptedReader none{{}, {}};
    auto empty = HostSyncMapping::bundle({}, none.reader());
    QVERIFY(none.asked.empty());
    QCOMPARE(std::get<ruroz::SyncFailure>(empty.error()).text, std::string("Invalid manifest or missing SKILL.md"));
  }
};

RUROZ_TEST(HostSyncMappingTest)
#include "host_sync_mapping_test.moc"

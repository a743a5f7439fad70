// Records the library keeps: agent connections of placed collections, agent
// choices, removed skills and the per-skill metadata document.
#include <gtest/gtest.h>

#include <string>

#include "record_forms.h"
#include "zevaved_core/agents/agents.h"
#include "zevaved_core/agents/group_links.h"
#include "zevaved_core/skills/removed_skill.h"
#include "zevaved_core/skills/skill_meta.h"
#include "zevaved_core/sync/partition.h"

namespace json = zevaved_contracts::json;
namespace links = zevaved_core::manage::group_links;
using zevaved_core::manage::Agents;
using zevaved_core::manage::RemovedSkill;
using zevaved_core::manage::SkillMeta;
using record_forms::check;
using record_forms::refusal;
using record_forms::S;

namespace {

const std::string P = "path string";
const std::string kLink = R"({"link":"/h/.claude/skills/s","target":"/dest/s","identity":"2049:77"})";
const std::string kOff = R"({"file":"/dest/s/SKILL.md","before":false})";
const std::string kConnection = R"({"links":[)" + kLink + R"(],"codexOff":[)" + kOff +
                                R"(],"notConnected":["s in .agents/skills already contains an unowned name or link"]})";
const std::string kInvalidPath = "/h/\xff/s";

}  // namespace

TEST(LibraryRecords, Forms) {
  check<links::AgentLink>({kLink, R"(["/h/.claude/skills/s","/dest/s","2049:77"])", {"link", "target"},
                           {{"link", P}, {"target", P}, {"identity", S}}});
  check<links::CodexOff>({kOff, R"(["/dest/s/SKILL.md",false])", {"file"}, {{"file", P}, {"before", "a boolean"}}});
  check<links::Connection>({kConnection, "[[" + kLink + "],[" + kOff + R"(],["s in .agents/skills already contains an unowned name or link"]])",
                            {"links"},
                            {{"links", "a sequence"}, {"codexOff", "a sequence"}, {"notConnected", "a sequence"}}});
  check<links::OwnedConnection>({
      R"({"home":"/h","destination":null,"account":{"accountID":"a","deviceID":"d"},)"
      R"("key":{"groupId":"g","collectionId":"c"},"connection":)" + kConnection + "}",
      R"(["/h",null,["a","d"],["g","c"],)" + kConnection + "]",
      {"home", "account", "key", "connection"},
      {{"home", P}, {"destination", P}, {"account", "struct Account"}, {"key", "struct CollectionKey"},
       {"connection", "struct Connection"}},
  });
  check<Agents>({R"({"claude":true,"codex":false})", "[true,false]", {"claude", "codex"},
                 {{"claude", "a boolean"}, {"codex", "a boolean"}}});
  check<RemovedSkill>({
      R"({"removedId":"r","name":"n","original":"/lib/n","links":[["/a","/b"]],"removedAt":-5,"localId":null})",
      R"(["r","n","/lib/n",[["/a","/b"]],-5,null])",
      {"removedId", "name", "original", "links", "removedAt"},
      {{"removedId", S}, {"name", S}, {"original", P}, {"links", "a sequence"}, {"removedAt", "i64"}, {"localId", S}},
  });
  check<SkillMeta>({R"({"agents":{"claude":true,"codex":true},"source":{"a":1,"b":[1.0]},"baseline":null})",
                    R"([{"codex":true,"claude":true},{"b":[1.0],"a":1},null])", {}, {}});
}

TEST(LibraryRecords, Refusals) {
  struct Case { std::string what; std::string got; std::string expect; };
  auto connection = [](const std::string& t) { return refusal<links::Connection>(t); };
  auto removed = [](const std::string& t) { return refusal<RemovedSkill>(t); };
  const Case cases[] = {
      {"empty connection object", connection("{}"), "missing field `links` at line 1 column 2"},
      {"codexOff null", connection(R"({"links":[],"codexOff":null})"),
       "invalid type: null, expected a sequence at line 1 column 27"},
      {"links twice", connection(R"({"links":[],"links":[]})"), "duplicate field `links` at line 1 column 19"},
      {"one empty array", connection("[[]]"), "read"},
      {"empty array", connection("[]"), "invalid length 0, expected struct Connection with 3 elements at line 1 column 2"},
      {"null connection", connection("null"), "invalid type: null, expected struct Connection at line 1 column 4"},
      {"a link element that is a string", connection(R"({"links":["x"]})"),
       "invalid type: string \"x\", expected struct AgentLink at line 1 column 13"},
      {"link of two strings", refusal<links::AgentLink>(R"(["/l","/t"])"),
       "invalid length 2, expected struct AgentLink with 3 elements at line 1 column 11"},
      {"link of two strings and null", refusal<links::AgentLink>(R"(["/l","/t",null])"), "read"},
      {"before as a string", refusal<links::CodexOff>(R"({"file":"/f","before":"false"})"),
       "invalid type: string \"false\", expected a boolean at line 1 column 29"},
      {"codex entry of one string", refusal<links::CodexOff>(R"(["/f"])"),
       "invalid length 1, expected struct CodexOff with 2 elements at line 1 column 6"},
      {"owned connection followed by text",
       refusal<links::OwnedConnection>(R"({"home":"/h","account":["a","d"],"key":["g","c"],"connection":[[]]}x)"),
       "trailing characters at line 1 column 68"},
      {"owned connection without destination",
       refusal<links::OwnedConnection>(R"({"home":"/h","account":["a","d"],"key":["g","c"],"connection":[[]]} )"), "read"},
      {"agents with claude only", refusal<Agents>(R"({"claude":true})"), "missing field `codex` at line 1 column 15"},
      {"claude as 1", refusal<Agents>(R"({"claude":1,"codex":true})"),
       "invalid type: integer `1`, expected a boolean at line 1 column 11"},
      {"agents of one element", refusal<Agents>("[true]"),
       "invalid length 1, expected struct Agents with 2 elements at line 1 column 6"},
      {"a link pair of one path", removed(R"({"links":[["/a"]]})"),
       "invalid length 1, expected a tuple of size 2 at line 1 column 16"},
      {"a link pair of three paths", removed(R"({"links":[["/a","/b","/c"]]})"), "trailing characters at line 1 column 22"},
      {"removed skill array without localId", removed(R"(["r","n","/o",[],0])"),
       "invalid length 5, expected struct RemovedSkill with 6 elements at line 1 column 19"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expect) << c.what;
}

TEST(LibraryRecords, WritersAndLenientMetadata) {
  // A connection with only its links is written with all three lists.
  auto only_links = links::Connection::deserialize(R"({"links":[]})");
  ASSERT_TRUE(only_links);
  std::string out = "{";
  ASSERT_TRUE(only_links->serialize(out, true));
  EXPECT_EQ(out, R"({"connection":{"links":[],"codexOff":[],"notConnected":[]})");

  // A path that is not UTF-8 has no JSON form: the writer fails, nothing is written.
  links::Connection bad;
  bad.links.push_back({kInvalidPath, "/t", std::nullopt});
  out = "{";
  auto failed = bad.serialize(out, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "path contains invalid UTF-8 characters");
  EXPECT_EQ(out, "{");
  links::OwnedConnection owned;
  owned.home = kInvalidPath;
  EXPECT_EQ(owned.serialize().error().message, "path contains invalid UTF-8 characters");
  RemovedSkill skill{"r", "n", "/o", {{"/a", kInvalidPath}}, 0, std::nullopt};
  EXPECT_EQ(skill.serialize().error().message, "path contains invalid UTF-8 characters");
  // Inside the partition document the same failure stops the whole write.
  zevaved_core::sync::groups::LocalCollection lc;
  lc.connection = bad;
  auto p = zevaved_core::sync::partition::Partition::create("i", {"a", "d"});
  p.groups.collections.emplace("g/c", lc);
  auto doc = p.encode();
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().text(), "internal error: path contains invalid UTF-8 characters");

  // A removed skill without localId reads with none and is written with null.
  auto removed = RemovedSkill::deserialize(R"({"removedId":"r","name":"n","original":"/o","links":[],"removedAt":0})");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed->serialize(), R"({"removedId":"r","name":"n","original":"/o","links":[],"removedAt":0,"localId":null})");

  // Agent choices: a value with both keys, null as none.
  EXPECT_EQ(json::write(Agents{true, false}.serialize()), R"({"claude":true,"codex":false})");
  auto none = Agents::deserialize("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto from_value = Agents::from_value(*json::parse(R"({"codex":true,"claude":false,"x":1})"));
  ASSERT_TRUE(from_value);
  EXPECT_EQ(*from_value, (Agents{false, true}));
  EXPECT_EQ(Agents::from_value(json::Value("true")).error().text(),
            "invalid type: string \"true\", expected struct Agents");

  // The metadata document: every member written, kept objects sorted, a
  // repeated key inside a member keeping its later value.
  auto meta = SkillMeta::deserialize(R"({"source":{"b":1,"a":2,"b":3}})");
  ASSERT_TRUE(meta);
  EXPECT_EQ(zevaved_core::manage::skill_meta_json(*meta), R"({"agents":null,"source":{"a":2,"b":3},"baseline":null})");
  struct Case { std::string text; std::string source; };
  const Case lenient[] = {
      {"[null,{},null]", "{}"},
      {R"({"source":1,"source":2})", "absent"},
      {R"({"source":1} x)", "absent"},
      {R"([null,1])", "absent"},
      {R"([null,1,null,null])", "absent"},
      {"not json", "absent"},
      {R"({"other":1,"source":"s"})", "\"s\""},
  };
  for (const auto& c : lenient) {
    auto m = SkillMeta::read_or_empty(c.text);
    EXPECT_EQ(m.source ? json::write(*m.source) : "absent", c.source) << c.text;
    if (c.source == "absent") {
      EXPECT_TRUE(m == SkillMeta{}) << c.text;
    }
  }
}

// The source read alone is the source of the whole reading, whatever the
// document's other members hold: a document refused anywhere gives none.
TEST(LibraryRecords, TheSourceReadAloneIsTheWholeReadingsSource) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string texts[] = {
      R"({"agents":{"claude":true},"source":{"b":1,"a":[2]},"baseline":{"SKILL.md":"eA=="}})",
      R"( { "baseline" : { "x" : "\"source\":1" } , "source" : "s" } )",
      R"({"sou\u0072ce":"escaped key","agents":null})",
      R"([{"claude":true},{"z":1,"y":2},{"f":"g"}])",
      R"({"source":"s","baseline":{"f":"\x"}})",           // an invalid escape
      R"({"source":"s","baseline":{"f":"\ud800"}})",       // a lone surrogate
      "{\"source\":\"s\",\"baseline\":{\"f\":\"\xff\"}}",     // not UTF-8
      "{\"source\":\"s\",\"baseline\":{\"\xc3\":1}}",          // nor in a key
      "{\"source\":\"s\",\"baseline\":{\"f\":\"a\tb\"}}",     // a control character
      R"({"source":"s","baseline":{"f":1e999999}})",        // a number out of range
      R"({"source":"s","baseline":{"f":-1e-999999}})",
      R"({"source":"s","agents":)" + deep + "}",            // too deep
      R"({"source":"s","baseline":[1,]})",
      R"({"source":"s","baseline":{"a":1,}})",
      R"({"source":"s","baseline":{"a" 1}})",
      R"({"source":"s","baseline":{1:1}})",
      R"({"source":"s","baseline":tru})",
      R"({"source":"s","baseline":{"a":1})",
      R"({"source":"s","baseline":null,"baseline":null})",
      R"({"source":"s","other":[1,{"x":"\u00e9"}]})",
      R"({"source":"s"} [])",
      R"([null,"s",null,null])",
      "",
  };
  for (const std::string& text : texts) {
    const auto whole = SkillMeta::read_or_empty(text).source;
    const auto alone = SkillMeta::read_source(text);
    EXPECT_EQ(alone ? json::write(*alone) : "absent", whole ? json::write(*whole) : "absent") << text;
  }
}

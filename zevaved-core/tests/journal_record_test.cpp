// The journal document: what the engine writes, every form the reader
// accepts, and the refusals with their texts and positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevaved_core/journal/journal_record.h"

namespace zevaved_core::manage::journal {
namespace {

namespace json = zevaved_contracts::json;

JournalRecord every_kind() {
  JournalRecord r;
  r.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  r.title = "Update skill";
  r.steps = {
      CreateDir{"/s/a"},
      NewTree{"/s/a/tree", "dir:abc"},
      NewTree{"/s/a/other", std::nullopt},
      Rename{"/s/a", "/s/b \"quoted\"\n"},
      WriteFile{"/s/b/SKILL.md", backup_name(4), std::string(64, 'a'), std::string(64, 'b')},
      WriteFile{"/s/b/new.md", std::nullopt, std::nullopt, std::string(64, 'c')},
      CodexPlugin{"/h/.codex/config.toml", "x@y", true, std::nullopt},
      RemoveFile{"/s/b/gone", backup_name(7), std::string(64, 'd'), 0644u},
      RemoveFile{"/s/b/gone2", backup_name(8), std::string(64, 'e'), std::nullopt},
      RemoveDir{"/s/b/empty", 04755u},
      MakeLink{"/a/.claude/skills/b", "/s/b"},
      RemoveLink{"/a/.claude/skills/c", "../c"},
      MakeOwnedLink{"/a/g", "/s/g", "1:2:3.4:0"},
      MakeOwnedLink{"/a/h", "/s/h", std::nullopt},
      SplitAlias{"/a/alias", "/s/real"},
      Db{{Sql{"DELETE FROM t WHERE id = ?1 AND n = ?2",
              {json::Value("é"), json::Value(std::uint64_t{18446744073709551615ull}), json::Value(true),
               json::Value(), json::Value(json::Object{{"b", 1}, {"a", json::Array{json::Value(2)}}})}},
          Sql{"SELECT 1", {}}}},
      CodexEntry{"/h/.codex/config.toml", "/h", "/s/b", std::nullopt, false},
  };
  r.kept = {Kept{"/s/x", "/st/library/journals/j/kept/k1", true}, Kept{"/s/y", "/st/k2", false}};
  r.refused = "/s/b/SKILL.md";
  r.resolving = std::nullopt;
  return r;
}

TEST(JournalDocument, FreshRecordIsCompactWithMembersInOrder) {
  JournalRecord r{"id-1", "Rename skill", {}, {}, std::nullopt, std::nullopt};
  EXPECT_EQ(r.to_document().value(),
            R"({"id":"id-1","title":"Rename skill","steps":[],"kept":[],"refused":null,"resolving":null})");
}

TEST(JournalDocument, StepsAreWrittenWithTheTagFirstAndEveryOptionalAsNull) {
  JournalRecord r{"j", "t", {}, {}, std::nullopt, std::nullopt};
  r.steps = {WriteFile{"/p", std::nullopt, std::nullopt, "n"}, RemoveFile{"/q", "file-1", "o", 0644u},
             Db{{Sql{"S", {json::Value(json::Object{{"b", 1}, {"a", 2}})}}}},
             CodexEntry{"/c", "/h", "/s", std::nullopt, true}};
  r.kept = {Kept{"/f", "/t", false}};
  EXPECT_EQ(r.to_document().value(),
            R"({"id":"j","title":"t","steps":[)"
            R"({"step":"writeFile","path":"/p","backup":null,"old_sha":null,"new_sha":"n"},)"
            R"({"step":"removeFile","path":"/q","backup":"file-1","old_sha":"o","mode":420},)"
            R"({"step":"db","undo":[{"statement":"S","params":[{"a":2,"b":1}]}]},)"
            R"({"step":"codexEntry","config":"/c","home":"/h","skill":"/s","before":null,"after":true}],)"
            R"("kept":[{"from":"/f","to":"/t","done":false}],"refused":null,"resolving":null})");
}

TEST(JournalDocument, EveryKindReadsBackEqual) {
  const JournalRecord r = every_kind();
  auto doc = r.to_document();
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->find('\n'), std::string::npos);
  EXPECT_NE(doc->find(R"("to":"/s/b \"quoted\"\n"})"), std::string::npos);
  auto back = decode_journal_record(*doc);
  ASSERT_TRUE(back) << back.error().message();
  // Values in Db parameters are held with their keys in ascending order.
  JournalRecord expected = r;
  std::get<Db>(expected.steps[15]).undo[0].params[4] =
      json::canonical(std::get<Db>(expected.steps[15]).undo[0].params[4]);
  EXPECT_EQ(*back, expected);
  EXPECT_EQ(back->to_document().value(), *doc);
}

TEST(JournalDocument, PathThatIsNotUtf8IsNotWritten) {
  JournalRecord r{"j", "t", {Rename{"/a", std::string("/b\xff")}}, {}, std::nullopt, std::nullopt};
  auto doc = r.to_document();
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message, "path contains invalid UTF-8 characters");
  EXPECT_EQ(kept_json({Kept{std::string("/\xfe"), "/t", true}}), "");
}

TEST(JournalDocument, PathsListsFirstFieldsAndBothEndsOfRenames) {
  JournalRecord r{"j", "t", {}, {}, std::nullopt, std::nullopt};
  r.steps = {Rename{"a", "b"}, Db{}, WriteFile{"c", {}, {}, "x"}, Rename{"b", "d"}, CodexPlugin{"cfg", "p", {}, {}},
             MakeOwnedLink{"l", "t", {}}, SplitAlias{"s", "t"}};
  EXPECT_EQ(r.paths(), (std::vector<fs::path>{"a", "b", "c", "b", "d", "cfg", "l", "s"}));
}

TEST(JournalDocument, KeptJsonIsPrettyPrinted) {
  EXPECT_EQ(kept_json({}), "[]");
  EXPECT_EQ(kept_json({Kept{"/a", "/k/1", true}, Kept{"/b\"", "/k/2", false}}),
            "[\n  {\n    \"from\": \"/a\",\n    \"to\": \"/k/1\",\n    \"done\": true\n  },\n"
            "  {\n    \"from\": \"/b\\\"\",\n    \"to\": \"/k/2\",\n    \"done\": false\n  }\n]");
}

// --- Reading: the lenient forms.

struct Accepted {
  const char* name;
  std::string text;
  JournalRecord expected;
};

TEST(JournalDocument, ReaderAcceptsEveryDocumentedForm) {
  using R = JournalRecord;
  const std::vector<Accepted> cases = {
      {"optional members left out", R"({"id":"j","title":"t","steps":[]})", R{"j", "t", {}, {}, {}, {}}},
      {"members in any order, unknown ones skipped, white space",
       " {\n\"steps\" : [ ] , \"x\":{\"deep\":[[[null]]]}, \"refused\":null,\"title\":\"t\",\"id\":\"j\",\"resolving\":\"/r\"}\t",
       R{"j", "t", {}, {}, {}, fs::path("/r")}},
      {"the whole record as an array", R"(["j","t",[],[["/f","/t"]],"/r"])",
       R{"j", "t", {}, {Kept{"/f", "/t", false}}, fs::path("/r"), {}}},
      {"tag last, unknown and repeated unknown members skipped, absent optionals",
       R"({"id":"j","title":"t","steps":[{"path":"/a","x":1,"x":2,"step":"newTree"}]})",
       R{"j", "t", {NewTree{"/a", {}}}, {}, {}, {}}},
      {"steps as arrays; mode may be left off, other optionals given as null",
       R"({"id":"j","title":"t","steps":[["removeFile","/a","file-0","s"],["removeDir","/d",493],)"
       R"(["writeFile","/w",null,null,"n"],["codexPlugin","/c","p",null,false]]})",
       R{"j",
         "t",
         {RemoveFile{"/a", "file-0", "s", {}}, RemoveDir{"/d", 0755u}, WriteFile{"/w", {}, {}, "n"},
          CodexPlugin{"/c", "p", {}, false}},
         {},
         {},
         {}}},
      {"statements as arrays and objects with unknown members",
       R"({"id":"j","title":"t","steps":[{"step":"db","undo":[["S1",[1,-2,1.5,"x"]],{"params":[],"z":0,"statement":"S2"}]}]})",
       R{"j",
         "t",
         {Db{{Sql{"S1", {json::Value(1), json::Value(std::int64_t{-2}), json::Value(1.5), json::Value("x")}},
              Sql{"S2", {}}}}},
         {},
         {},
         {}}},
      {"kept with done left out, as object and array",
       R"({"id":"j","title":"t","steps":[],"kept":[{"to":"/t","from":"/f"},["/g","/u",true]]})",
       R{"j", "t", {}, {Kept{"/f", "/t", false}, Kept{"/g", "/u", true}}, {}, {}}},
      {"escaped key letters match", R"({"i\u0064":"j","title":"t","steps":[{"step":"createDir","p\u0061th":"/a"}]})",
       R{"j", "t", {CreateDir{"/a"}}, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    auto got = decode_journal_record(c.text);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

TEST(JournalDocument, StepWithExtraMemberLosesItWhenWrittenAgain) {
  auto got = decode_journal_record(R"({"id":"j","title":"t","steps":[{"step":"createDir","path":"/a","extra":true}]})");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->to_document().value(),
            R"({"id":"j","title":"t","steps":[{"step":"createDir","path":"/a"}],"kept":[],"refused":null,"resolving":null})");
}

// --- Reading: refusals. `stop` is the text up to and including the byte at
// which reading stopped; the column is its length (all cases are one line).

struct Refused {
  const char* name;
  std::string text;
  std::string message;
  std::string stop;
};

const std::string kHead = R"({"id":"j","title":"t","steps":[)";
constexpr const char* kAllTags =
    "`createDir`, `newTree`, `rename`, `writeFile`, `codexPlugin`, `removeFile`, `removeDir`, `makeLink`, "
    "`removeLink`, `makeOwnedLink`, `splitAlias`, `db`, `codexEntry`";

TEST(JournalDocument, ReaderRefusesWithMessageAndPosition) {
  const std::string h = kHead;
  const std::vector<Refused> cases = {
      {"empty document", "", "EOF while parsing a value", ""},
      {"not a record", "5", "invalid type: integer `5`, expected struct JournalRecord", "5"},
      {"missing id", R"({"title":"t","steps":[]})", "missing field `id`", R"({"title":"t","steps":[]})"},
      {"missing steps", R"({"id":"j","title":"t"})", "missing field `steps`", R"({"id":"j","title":"t"})"},
      {"repeated id", R"({"id":"a","id":"b","title":"t","steps":[]})", "duplicate field `id`", R"({"id":"a","id")"},
      {"steps null", R"({"id":"j","title":"t","steps":null})", "invalid type: null, expected a sequence",
       R"({"id":"j","title":"t","steps":null)"},
      {"kept null", h + R"(],"kept":null})", "invalid type: null, expected a sequence", h + R"(],"kept":null)"},
      {"record array too short", R"(["j","t"])", "invalid length 2, expected struct JournalRecord with 6 elements",
       R"(["j","t"])"},
      {"record array too long", R"(["j","t",[],[],null,null,null])", "trailing characters",
       R"(["j","t",[],[],null,null,n)"},
      {"anything after the record", h + "]} x", "trailing characters", h + "]} x"},
      {"tag in another letter case", h + R"({"step":"CreateDir","path":"/a"}]})",
       std::string("unknown variant `CreateDir`, expected one of ") + kAllTags, h + R"({"step":"CreateDir")"},
      {"no tag", h + R"({"path":"/a"}]})", "missing field `step`", h + R"({"path":"/a"})"},
      {"tag twice", h + R"({"step":"db","step":"db"}]})", "duplicate field `step`", h + R"({"step":"db","step")"},
      {"tag not a string", h + R"({"step":1}]})", "invalid type: integer `1`, expected variant identifier",
       h + R"({"step":1)"},
      {"step a string", h + R"("x"]})", "invalid type: string \"x\", expected internally tagged enum Step",
       h + R"("x")"},
      {"step array empty", h + "[]]}", "missing field `step`", h + "[]"},
      // Field refusals are placed where the list of steps stopped reading.
      {"required field missing", h + R"({"step":"createDir"}]})", "missing field `path`", h + R"({"step":"createDir"}])"},
      {"known field twice", h + R"({"step":"createDir","path":"/a","path":"/b"},{}]})", "duplicate field `path`",
       h + R"({"step":"createDir","path":"/a","path":"/b"},)"},
      {"path not a string", h + R"({"step":"rename","from":5,"to":"/b"}]})",
       "invalid type: integer `5`, expected path string", h + R"({"step":"rename","from":5,"to":"/b"}])"},
      {"optional text not a string", h + R"({"step":"newTree","path":"/a","fingerprint":1}]})",
       "invalid type: integer `1`, expected a string", h + R"({"step":"newTree","path":"/a","fingerprint":1}])"},
      {"optional boolean not a boolean", h + R"({"step":"codexPlugin","config":"/c","selector":"p","before":"x"}]})",
       "invalid type: string \"x\", expected a boolean",
       h + R"({"step":"codexPlugin","config":"/c","selector":"p","before":"x"}])"},
      {"mode negative", h + R"({"step":"removeDir","path":"/a","mode":-1}]})",
       "invalid value: integer `-1`, expected u32", h + R"({"step":"removeDir","path":"/a","mode":-1}])"},
      {"mode too large", h + R"({"step":"removeDir","path":"/a","mode":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32", h + R"({"step":"removeDir","path":"/a","mode":4294967296}])"},
      {"mode fractional", h + R"({"step":"removeDir","path":"/a","mode":1.0}]})",
       "invalid type: floating point `1.0`, expected u32", h + R"({"step":"removeDir","path":"/a","mode":1.0}])"},
      {"step array short", h + R"(["rename","/a"]]})",
       "invalid length 1, expected struct variant Step::Rename with 2 elements", h + R"(["rename","/a"]])"},
      {"optional left off in array form", h + R"(["writeFile","/w",null,null]]})",
       "invalid length 3, expected struct variant Step::WriteFile with 4 elements",
       h + R"(["writeFile","/w",null,null]])"},
      {"step array long", h + R"(["createDir","/a","/b","/c"]]})", "invalid length 3, expected 1 element in sequence",
       h + R"(["createDir","/a","/b","/c"]])"},
      {"removeFile array long", h + R"(["removeFile","/a","b","s",1,2]]})",
       "invalid length 5, expected 4 elements in sequence", h + R"(["removeFile","/a","b","s",1,2]])"},
      {"undo not a list", h + R"({"step":"db","undo":{}}]})", "invalid type: map, expected a sequence",
       h + R"({"step":"db","undo":{}}])"},
      {"statement not a record", h + R"({"step":"db","undo":["x"]}]})",
       "invalid type: string \"x\", expected struct Sql", h + R"({"step":"db","undo":["x"]}])"},
      {"statement without params", h + R"({"step":"db","undo":[{"statement":"x"}]}]})", "missing field `params`",
       h + R"({"step":"db","undo":[{"statement":"x"}]}])"},
      {"statement twice", h + R"({"step":"db","undo":[{"statement":"x","statement":"y","params":[]}]}]})",
       "duplicate field `statement`", h + R"({"step":"db","undo":[{"statement":"x","statement":"y","params":[]}]}])"},
      {"statement array short", h + R"({"step":"db","undo":[["x"]]}]})",
       "invalid length 1, expected struct Sql with 2 elements", h + R"({"step":"db","undo":[["x"]]}])"},
      {"statement array long", h + R"({"step":"db","undo":[["x",[],1]]}]})",
       "invalid length 3, expected 2 elements in sequence", h + R"({"step":"db","undo":[["x",[],1]]}])"},
      {"params not a list", h + R"({"step":"db","undo":[{"statement":"x","params":null}]}]})",
       "invalid type: null, expected a sequence", h + R"({"step":"db","undo":[{"statement":"x","params":null}]}])"},
      {"kept missing to", h + R"(],"kept":[{"from":"/a"}]})", "missing field `to`", h + R"(],"kept":[{"from":"/a"})"},
      {"kept not a record", h + R"(],"kept":[1]})", "invalid type: integer `1`, expected struct Kept",
       h + R"(],"kept":[1)"},
      {"kept array short", h + R"(],"kept":[["/a"]]})", "invalid length 1, expected struct Kept with 3 elements",
       h + R"(],"kept":[["/a"])"},
      {"kept array long", h + R"(],"kept":[["/a","/b",true,1]]})", "trailing characters",
       h + R"(],"kept":[["/a","/b",true,1)"},
      {"broken unknown member", h + R"({"step":"createDir","path":"/a","x":[1,]}]})", "trailing comma",
       h + R"({"step":"createDir","path":"/a","x":[1,])"},
  };
  for (const auto& c : cases) {
    auto got = decode_journal_record(c.text);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind(), ErrorKind::Internal) << c.name;
    EXPECT_EQ(got.error().message(), c.message + " at line 1 column " + std::to_string(std::max<std::size_t>(1, c.stop.size()))) << c.name;
  }
}

TEST(JournalDocument, RefusalOnALaterLineCountsLinesAndColumns) {
  auto got = decode_journal_record("{\"id\":\"j\",\n\"title\":\"t\",\n\"steps\":[{\"step\":\"nope\"}]}");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            std::string("unknown variant `nope`, expected one of ") + kAllTags + " at line 3 column 23");
}

TEST(JournalDocument, NestingBudgetCoversBufferedStepMembers) {
  auto nested = [](int depth) {
    return kHead + R"({"step":"createDir","path":"/a","x":)" + std::string(depth, '[') + std::string(depth, ']') +
           "}]}";
  };
  // The record, its steps and the step object take three levels.
  EXPECT_TRUE(decode_journal_record(nested(124)));
  auto deep = decode_journal_record(nested(125));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message().find("recursion limit exceeded"), std::string::npos);
}

}  // namespace
}  // namespace zevaved_core::manage::journal

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "zevaved_contracts/json.h"
#include "zevaved_core/skills/document.h"

namespace zevaved_core::manage {
namespace {

namespace json = zevaved_contracts::json;
using namespace std::string_literals;

TEST(ParseDocument, ReadsNameDescriptionAndBody) {
  struct Case {
    const char* what;
    std::string text;
    std::string name, description, body;
  } cases[] = {
      {"plain", "---\nname: a\ndescription: b\n---\nBody\n", "a", "b", "Body\n"},
      {"CR LF", "---\r\nname: a\r\ndescription: b\r\n---\r\nBody\r\n", "a", "b", "Body\n"},
      {"byte-order mark", "\xEF\xBB\xBF---\nname: a\ndescription: b\n---\nBody\n", "a", "b", "Body\n"},
      {"lone CR stays", "---\nname: a\ndescription: b\n---\nx\ry\n", "a", "b", "x\ry\n"},
      {"ends at the fence", "---\nname: a\ndescription: b\n---", "a", "b", ""},
      {"fence with LF only", "---\nname: a\ndescription: b\n---\n", "a", "b", ""},
      {"body keeps later fences", "---\nname: a\ndescription: b\n---\n---\nz", "a", "b", "---\nz"},
      {"folded block", "---\nname: a\ndescription: >-\n  first\n  second\n---\n", "a", "first second", ""},
      {"literal block is joined too", "---\nname: a\ndescription: |\n  first\n  second\n---\n", "a",
       "first second", ""},
      {"other indicators stay", "---\nname: a\ndescription: >+\n  x\n---\n", "a", ">+ x", ""},
      {"doubled quote kept", "---\nname: 'it''s'\ndescription: b\n---\n", "it''s", "b", ""},
      {"double quotes", "---\nname: \"quoted \\n name\"\ndescription: b\n---\n", "quoted \\n name", "b", ""},
      {"opening quote only", "---\nname: \"open\ndescription: b\n---\n", "\"open", "b", ""},
      {"lone quote", "---\nname: a\ndescription: '\n---\n", "a", "'", ""},
      {"mixed quotes", "---\nname: 'a\"\ndescription: b\n---\n", "'a\"", "b", ""},
      {"second name wins", "---\nname: first\nname: second\ndescription: b\n---\n", "second", "b", ""},
      {"indented line before any key", "---\n  stray\nname: a\ndescription: b\n---\n", "a", "b", ""},
      {"empty line keeps the value open", "---\nname: a\ndescription: x\n\n  y\n---\n", "a", "x y", ""},
      {"line of spaces adds a space", "---\nname: a\ndescription: a\n   \n  b\n---\n", "a", "a  b", ""},
      {"tab continuation", "---\nname: a\ndescription: x\n\ty\n---\n", "a", "x y", ""},
      {"nested mapping hides nothing", "---\nmetadata:\n  name: hidden\nname: a\ndescription: b\n---\n", "a",
       "b", ""},
      {"dropped key swallows its lines", "---\nname: a\nother: x\n  more\ndescription: b\n---\n", "a", "b", ""},
      {"line without colon is skipped", "---\nname: a\njunk line\n  tail\ndescription: b\n---\n", "a tail",
       "b", ""},
      {"hash line with colon is a key", "---\n# name: x\nname: a\ndescription: b\n---\n", "a", "b", ""},
      {"spaced key", "---\nname : a\ndescription:b\n---\n", "a", "b", ""},
      {"value split at first colon", "---\nname: a: b\ndescription: c:d\n---\n", "a: b", "c:d", ""},
      {"unicode space trimmed", "---\nname: \xE2\x80\x83" "a\xC2\xA0\ndescription: b\n---\n", "a", "b", ""},
      {"quoted padding trimmed", "---\nname: \" a \"\ndescription: b\n---\n", "a", "b", ""},
  };
  for (const auto& c : cases) {
    auto doc = parse_document(c.text);
    ASSERT_TRUE(doc) << c.what << ": " << doc.error().text();
    EXPECT_EQ(doc->name, c.name) << c.what;
    EXPECT_EQ(doc->description, c.description) << c.what;
    EXPECT_EQ(doc->body, c.body) << c.what;
  }
}

TEST(ParseDocument, RefusesWithOneMessage) {
  const std::string cases[] = {
      "",
      "name: a\ndescription: b\n",
      "--- \nname: a\ndescription: b\n---\n",
      "----\nname: a\ndescription: b\n---\n",
      " ---\nname: a\ndescription: b\n---\n",
      "---\nname: a\ndescription: b\n",  // no closing fence
      "---\nname: a\ndescription: b\n--- \n",
      "---\n---\n",
      "---\nname: a\ndescription:    \n---\n",
      "---\nname: a\n---\n",
      "---\ndescription: b\n---\n",
      "---\nName: a\ndescription: b\n---\n",  // keys are case-sensitive
      "---\nname: ''\ndescription: b\n---\n",
      "---\nname: >-\ndescription: b\n---\n",
      "\xEF\xBB\xBF\xEF\xBB\xBF---\nname: a\ndescription: b\n---\n",  // only one mark is dropped
  };
  for (const auto& text : cases) {
    auto doc = parse_document(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_EQ(doc.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(doc.error().message(), kDocumentUnreadable);
  }
}

TEST(ParseDocument, HostileBytesNeverBreakTheReader) {
  // Invalid UTF-8 and binary bytes in values are kept as they are.
  const std::string binary = "---\nname: a\xff\xfe\ndescription: \x01\x02\0z\n---\n\xff"s;
  auto doc = parse_document(binary);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->name, "a\xff\xfe");
  EXPECT_EQ(doc->description, "\x01\x02\0z"s);
  EXPECT_EQ(doc->body, "\xff");

  // A truncated sequence at the end of a value is not taken for space.
  doc = parse_document("---\nname: a\xE2\x80\ndescription: b\n---\n");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->name, "a\xE2\x80");

  // A huge description of 200,000 continuation lines reads in one pass.
  std::string huge = "---\nname: big\ndescription: start\n";
  for (int i = 0; i < 200000; ++i) huge += "  word\n";
  huge += "---\n";
  doc = parse_document(huge);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->description.size(), 5 + 200000 * 5u);

  // Random mutations of a valid document: every outcome is a document or the
  // one refusal.
  const std::string seed = "\xEF\xBB\xBF---\r\nname: 'x'\r\ndescription: >-\r\n  a\r\n\tb\r\n---\r\nbody\n";
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0: text.insert(at, 1, static_cast<char>(rng() % 256)); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = "-:\n\r '\" |>"[rng() % 10]; break;
      }
    }
    auto result = parse_document(text);
    if (!result) {
      EXPECT_EQ(result.error().message(), kDocumentUnreadable);
      continue;
    }
    EXPECT_FALSE(result->name.empty());
    EXPECT_FALSE(result->description.empty());
    // A document that reads can be renamed, or refuses for want of a name line.
    auto renamed = rename_document(text, "renamed");
    if (renamed) {
      auto again = parse_document(*renamed);
      ASSERT_TRUE(again) << *renamed;
      EXPECT_EQ(again->name, "renamed");
    } else {
      EXPECT_EQ(renamed.error().message(), kRenameNeedsNameField);
    }
  }
}

TEST(RenameDocument, RewritesOnlyTheNameLine) {
  struct Case {
    const char* what;
    std::string text, name, expected;
  } cases[] = {
      {"CR LF kept", "---\r\nname: old\r\ndescription: d\r\n---\r\nBody\r\n", "new",
       "---\r\nname: new\r\ndescription: d\r\n---\r\nBody\r\n"},
      {"block value emptied", "---\nname: >-\n  long\n  name\ndescription: d\n---\n", "short",
       "---\nname: short\n\n\ndescription: d\n---\n"},
      {"continuation lines after an empty line", "---\nname: a\n  b\n\n  c\ndescription: d\n---\n", "n",
       "---\nname: n\n\n\n\ndescription: d\n---\n"},
      {"the name line the reader takes: the last", "---\nname: a\nname: b\ndescription: d\n---\n", "n",
       "---\nname: a\nname: n\ndescription: d\n---\n"},
      {"the last after one the rename would not take", "---\nname : a\n  x\nname: b\n  y\ndescription: d\n---\n",
       "n", "---\nname : a\n  x\nname: n\n\ndescription: d\n---\n"},
      {"the last, with CR LF", "---\r\nname: a\r\ndescription: d\r\nname: b\r\n---\r\n", "n",
       "---\r\nname: a\r\ndescription: d\r\nname: n\r\n---\r\n"},
      {"mark and body kept", "\xEF\xBB\xBF---\nname: a\ndescription: d\n---\nname: body\n", "n",
       "\xEF\xBB\xBF---\nname: n\ndescription: d\n---\nname: body\n"},
      {"unquoted insert", "---\nname: a\ndescription: d\n---\n", "it's: \"x\"",
       "---\nname: it's: \"x\"\ndescription: d\n---\n"},
      {"name after description", "---\ndescription: d\nname:a\n---\n", "n", "---\ndescription: d\nname: n\n---\n"},
  };
  for (const auto& c : cases) {
    auto out = rename_document(c.text, c.name);
    ASSERT_TRUE(out) << c.what << ": " << out.error().text();
    EXPECT_EQ(*out, c.expected) << c.what;
    auto again = parse_document(*out);
    ASSERT_TRUE(again) << c.what;
    EXPECT_EQ(again->name, c.name) << c.what;
  }
}

TEST(RenameDocument, RefusesWithoutATopLevelNameLine) {
  // The name the reader takes is on a line the rename does not rewrite.
  for (std::string text : {"---\nname : x\ndescription: d\n---\n", "---\nName: x\nname : y\ndescription: d\n---\n",
                           "---\nname: x\ndescription: d\nname : y\n---\n"}) {
    ASSERT_TRUE(parse_document(text));
    auto out = rename_document(text, "n");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(out.error().message(), kRenameNeedsNameField);
  }
  // A document that does not read fails with the reader's error.
  auto out = rename_document("no front matter", "n");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), kDocumentUnreadable);
}

TEST(SourceSummary, KindAndCopiedMembers) {
  struct Case {
    const char* what;
    const char* source;
    const char* summary;
  } cases[] = {
      {"null", "null", R"({"kind":"folder"})"},
      {"not an object", "[1,2]", R"({"kind":"folder"})"},
      {"duplicate first", R"({"duplicateOf":null,"repository":"o/r"})", R"({"kind":"duplicate","repository":"o/r"})"},
      {"group id must be text", R"({"groupId":5,"repository":"o/r"})", R"({"groupId":5,"kind":"github","repository":"o/r"})"},
      {"group", R"({"groupId":"g","collectionId":"c","publicationId":"p"})",
       R"({"collectionId":"c","groupId":"g","kind":"group","publicationId":"p"})"},
      {"hosted", R"({"publicationId":"p","releaseId":{"n":1}})", R"({"kind":"hosted","publicationId":"p","releaseId":{"n":1}})"},
      {"folder with nulls and extras", R"({"folder":"/x","ref":null,"kind":"evil","other":1})",
       R"({"folder":"/x","kind":"folder"})"},
      {"all sixteen", R"({"source":1,"skillId":2,"revisionId":3,"repository":4,"releaseId":5,"ref":6,
         "publisherProfile":7,"publisher":8,"publicationId":9,"personalCopy":10,"of":11,"importedAt":12,
         "groupId":13,"folder":14,"commit":15,"collectionId":16})",
       R"({"collectionId":16,"commit":15,"folder":14,"groupId":13,"importedAt":12,"kind":"folder","of":11,"personalCopy":10,"publicationId":9,"publisher":8,"publisherProfile":7,"ref":6,"releaseId":5,"repository":4,"revisionId":3,"skillId":2,"source":1})"},
  };
  for (const auto& c : cases) {
    auto source = json::parse(c.source);
    ASSERT_TRUE(source) << c.what;
    EXPECT_EQ(json::write(source_summary(*source)), c.summary) << c.what;
  }
}

}  // namespace
}  // namespace zevaved_core::manage

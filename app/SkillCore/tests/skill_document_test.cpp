// The SKILL.md reader: fences, YAML 1.1 typing of plain scalars, rename and
// the tolerant metadata reading.
#include <QTest>

#include "qtest_main.h"
#include "ruroz_skill_core/skill_document.h"

using ruroz::Library;
namespace SkillDocument = ruroz::SkillDocument;

namespace {

std::string document(const std::string& frontMatter, const std::string& body = "Body\n") {
  return "---\n" + frontMatter + "\n---\n" + body;
}

}  // namespace

class SkillDocumentTest : public QObject {
  Q_OBJECT

 private slots:
  void parsing() {
    const std::string missing(SkillDocument::kMissingFrontMatter), invalid(SkillDocument::kInvalidFields);
    struct Case {
      const char* what;
      std::string text;
      std::string error;  // empty: parses to name/description/body below
      std::string name = "a", description = "b", body = "Body\n";
    };
    const Case cases[] = {
        {"plain", document("name: a\ndescription: b"), ""},
        {"byte-order mark", "\xEF\xBB\xBF" + document("name: a\ndescription: b"), ""},
        {"CR LF", "---\r\nname: a\r\ndescription: b\r\n---\r\nBody\r\n", ""},
        {"no body", "---\nname: a\ndescription: b\n---", "", "a", "b", ""},
        {"extra keys", document("name: a\nlicense: MIT\nmetadata:\n  k: [1, 2]\ndescription: b"), ""},
        {"quoted number", document("name: \"42\"\ndescription: b"), "", "42"},
        {"block scalar", document("name: |\n  multi\ndescription: b"), "", "multi\n"},
        {"tagged text", document("name: !!str 42\ndescription: b"), "", "42"},
        {"anchored text", document("x: &n a\nname: *n\ndescription: b"), ""},
        {"trailing blank on fence", "--- \nname: a\ndescription: b\n---\n", missing},
        {"four dashes", "----\nname: a\ndescription: b\n---\n", missing},
        {"no closing fence", "---\nname: a\ndescription: b\n", missing},
        {"one line", "---", missing},
        {"empty text", "", missing},
        {"empty block", "---\n---\nBody", invalid},
        {"unquoted number", document("name: 42\ndescription: b"), invalid},
        {"unquoted yes", document("name: yes\ndescription: b"), invalid},
        {"tilde", document("name: ~\ndescription: b"), invalid},
        {"empty value", document("name:\ndescription: b"), invalid},
        {"float", document("name: .5\ndescription: b"), invalid},
        {"base 60", document("name: 1:30\ndescription: b"), invalid},
        {"date", document("name: 2024-01-02\ndescription: b"), invalid},
        {"timestamp", document("name: 2024-1-2 10:00:00 +02\ndescription: b"), invalid},
        {"no description", document("name: a"), invalid},
        {"blank description", document("name: a\ndescription: \"   \""), invalid},
        {"list", document("- name\n- description"), invalid},
        {"scalar", document("just text"), invalid},
        {"number key", document("name: a\ndescription: b\n42: x"), invalid},
        {"mapping name", document("name: {x: 1}\ndescription: b"), invalid},
    };
    for (const auto& c : cases) {
      auto parsed = SkillDocument::parse(c.text);
      if (c.error.empty()) {
        QVERIFY2(parsed, c.what);
        QVERIFY2(parsed->name == c.name && parsed->description == c.description && parsed->content == c.body, c.what);
      } else {
        QVERIFY2(!parsed && parsed.error().message == c.error, c.what);
      }
      QVERIFY2(SkillDocument::validate(c.text).has_value() == c.error.empty(), c.what);
    }
    // The YAML reader's own errors reach the caller.
    auto malformed = SkillDocument::parse(document("name: [a\ndescription: b"));
    QVERIFY(!malformed);
    QVERIFY(malformed.error().message != missing && malformed.error().message != invalid);
    QVERIFY(!SkillDocument::parse(document("name: a\ndescription: b\n--- x\nname: c")));
  }

  void metadata() {
    struct Case {
      const char* what;
      std::string text;
      ruroz::SkillMetadata expected;
    };
    const Case cases[] = {
        {"valid", document("name: a\ndescription: b"), {"a", "b", "Body\n"}},
        {"no closing fence", "---\nname: a\nBody", {std::nullopt, std::nullopt, "---\nname: a\nBody"}},
        {"no name", "---\ntitle: x\n---\nBody", {std::nullopt, std::nullopt, "Body"}},
        {"fence with CR", "---\r\ntitle: x\r\n---\r\nBody", {std::nullopt, std::nullopt, "---\r\ntitle: x\r\n---\r\nBody"}},
        {"no front matter", "# Title\n", {std::nullopt, std::nullopt, "# Title\n"}},
    };
    for (const auto& c : cases) QVERIFY2(Library::metadata(c.text) == c.expected, c.what);
  }
};

RUROZ_TEST(SkillDocumentTest)
#include "skill_document_test.moc"

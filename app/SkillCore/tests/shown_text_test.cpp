// Names and descriptions as the app shows them: characters that would
// reorder, hide or ring instead of showing are written as their codes, and
// a folder that the name does not read as is named beside it.
#include <QTest>

#include "qtest_main.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_skill_core/skill.h"

class ShownTextTest : public QObject {
  Q_OBJECT

 private slots:
  void controlsShowAsTheirCodes() {
    struct Case {
      const char* name;
      std::string text;
      QString shown;
    };
    const Case cases[] = {
        {"plain", "Release Notes", "Release Notes"},
        {"plain with spaces around", "  Release Notes ", "Release Notes"},
        {"quotes and backslashes stay", "say \"hi\" \\ bye", "say \"hi\" \\ bye"},
        {"only spaces", "   ", ""},
        {"plain ending in a line break", "Notes \n", "Notes"},
        {"accents, other scripts and emoji stay", "Café 日本語 ✓ 🚀", "Café 日本語 ✓ 🚀"},
        {"decomposed accent stays", "Cafe\u0301", "Cafe\u0301"},
        {"right-to-left override", "safe\u202Egpj.exe", "safe\\u{202e}gpj.exe"},
        {"every embedding and override", "\u202A\u202B\u202C\u202D\u202E",
         "\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}"},
        {"isolates", "a\u2066b\u2067c\u2068d\u2069", "a\\u{2066}b\\u{2067}c\\u{2068}d\\u{2069}"},
        {"marks", "\u200Eleft\u200Fright\u061Carabic", "\\u{200e}left\\u{200f}right\\u{61c}arabic"},
        {"bell and escape", "ding\x07 \x1B[31mred", "ding\\u{7} \\u{1b}[31mred"},
        {"nul, tab and line breaks", std::string("a\0b\tc\nd\re", 9), "a\\0b\\tc\\nd\\re"},
        {"delete and C1 controls", "x\x7F\u0085\u009B", "x\\u{7f}\\u{85}\\u{9b}"},
        {"invisible separators", "a\u2028b\u2029c\u200Bd", "a\\u{2028}b\\u{2029}c\\u{200b}d"},
        {"malformed UTF-8", "bad\xFF", "bad\uFFFD"},
        {"spaces and line breaks around are cut", "\u2028 Notes\t\u0085\u3000", "Notes"},
    };
    for (const auto& c : cases) QVERIFY2(ruroz::shownText(c.text) == c.shown, c.name);
  }

  // The folder shows beside a name that does not read as it.
  void foldersUnlikeTheirNames() {
    struct Case {
      const char* name;
      std::string folder;
      std::string skillName;
      std::optional<std::string> shown;
    };
    const Case cases[] = {
        {"the name's slug", "release-notes", "Release Notes", std::nullopt},
        {"same words, other separators and case", "Release_Notes", "release notes", std::nullopt},
        {"another name", "invoice-helper", "Tax Helper", "invoice-helper"},
        {"an override that reads as another file", "invoice", "safe\u202Egpj.exe", "invoice"},
        {"a name of symbols only", "rocket", "\U0001F680", "rocket"},
        {"no name", "notes", "", "notes"},
    };
    for (const auto& c : cases) {
      ruroz::Skill skill;
      skill.file = "/lib/" + c.folder + "/SKILL.md";
      skill.name = c.skillName;
      QVERIFY2(skill.folderUnlikeName() == c.shown, c.name);
    }
  }
};

RUROZ_TEST(ShownTextTest)
#include "shown_text_test.moc"

// How a walk's step is judged from what orca spoke, each entry of a kind
// orca's log shows: a result only as a told line or the focus's own, never
// only inside the text read around the focus; nothing but a short word said
// twice, but for orca's own habits. No screen reader runs here.
#include <QTest>

#include "qtest_main.h"
#include "screen_reader.h"

using ruroz_test::Phrases;
using ruroz_test::result;
using ruroz_test::Walk;
using Said = ruroz_test::ScreenReader::Said;

Q_DECLARE_METATYPE(QList<ruroz_test::ScreenReader::Entry>)
Q_DECLARE_METATYPE(ruroz_test::Phrases)

class HeardFaultTest : public QObject {
  Q_OBJECT

 private slots:
  void judged_data();
  void judged();
};

void HeardFaultTest::judged_data() {
  QTest::addColumn<QList<ruroz_test::ScreenReader::Entry>>("spoken");
  QTest::addColumn<Phrases>("expected");
  // Empty when the step passes, else a part of its fault.
  QTest::addColumn<QString>("fault");
  const QString page = "Your skills, on every computer Sign in, then choose the skills to keep in sync.";

  QTest::newRow("a result told") << QList<ruroz_test::ScreenReader::Entry>{{"space", Said::echo}, {"notification Saved.", Said::told}}
                                 << Phrases{result("Saved.")} << QString();
  QTest::newRow("a result the focus came to")
      << QList<ruroz_test::ScreenReader::Entry>{{"Zevaved Sync panel.", Said::context}, {"Resume push button.", Said::focus}}
      << Phrases{result("Resume push button")} << QString();
  QTest::newRow("a result only inside the page read again")
      << QList<ruroz_test::ScreenReader::Entry>{{"The Team Alpha group Up to date Local status.", Said::context},
                                                {"Management push button.", Said::focus}}
      << Phrases{result("Up to date")} << QString("heard only inside the text read around the focus");
  QTest::newRow("a phrase heard anywhere")
      << QList<ruroz_test::ScreenReader::Entry>{{"New Skill dialog Create once.", Said::window}, {"Name text.", Said::focus}}
      << Phrases{"New Skill dialog", "Name text"} << QString();
  QTest::newRow("out of order") << QList<ruroz_test::ScreenReader::Entry>{{"Name text.", Said::focus}, {"New Skill dialog.", Said::window}}
                                << Phrases{"New Skill dialog", "Name text"} << QString("heard out of order: \"Name text\"");
  QTest::newRow("a result in any order")
      << QList<ruroz_test::ScreenReader::Entry>{{"notification Review ready.", Said::told}, {"Repair push button.", Said::focus}}
      << Phrases{result("Repair push button"), result("Review ready.")} << QString();
  QTest::newRow("a result told twice")
      << QList<ruroz_test::ScreenReader::Entry>{{"notification Saved.", Said::told}, {"notification Saved.", Said::told}}
      << Phrases{result("Saved.")} << QString("heard 2 times: \"Saved.\"");
  QTest::newRow("a paragraph read twice")
      << QList<ruroz_test::ScreenReader::Entry>{{"Review dialog " + page, Said::window}, {page, Said::context},
                                                {"I reviewed check box not checked.", Said::focus}}
      << Phrases{"Review dialog"} << QString("said more than once: \"%1\"").arg(page.chopped(1));
  QTest::newRow("a sentence of the page read again as the focus's own")
      << QList<ruroz_test::ScreenReader::Entry>{
             {"Library Setup panel.", Said::context},
             {"Checking never changes your files. Claude’s skills folder does not exist yet; create it with a link. "
              "Create folder: /home/.claude/skills",
              Said::context},
             {"Repair Claude’s skills folder does not exist yet; create it with a link. check box checked.", Said::focus}}
      << Phrases{} << QString("read around the focus and again as its own text: \"Claude’s skills folder does not exist "
                              "yet; create it with a link\"");
  QTest::newRow("an id read twice")
      << QList<ruroz_test::ScreenReader::Entry>{{"Collection ID: 6c1d2a3b-4e5f-4a6b-8c7d-1e2f3a4b5c6d read only text.", Said::focus},
                                                {"6c1d2a3b-4e5f-4a6b-8c7d-1e2f3a4b5c6d.", Said::focus}}
      << Phrases{"Collection ID"} << QString("said more than once: \"6c1d2a3b-4e5f-4a6b-8c7d-1e2f3a4b5c6d\"");
  QTest::newRow("a short word twice") << QList<ruroz_test::ScreenReader::Entry>{{"Memo.", Said::focus}, {"Memo.", Said::focus}}
                                      << Phrases{} << QString();
  QTest::newRow("orca names the dialog again before a line told in it")
      << QList<ruroz_test::ScreenReader::Entry>{{"Review Source Updates dialog.", Said::window},
                                                {"Review Source Updates dialog", Said::other},
                                                {"notification SKILL.md uses the source version.", Said::told}}
      << Phrases{result("SKILL.md uses the source version.")} << QString();
  QTest::newRow("an alert's title named again in its text")
      << QList<ruroz_test::ScreenReader::Entry>{{"alert Zevaved.", Said::told},
                                                {"Undo the changes? Zevaved puts back what they touched.", Said::told},
                                                {"Undo Changes push button.", Said::focus}}
      << Phrases{"Undo the changes?"} << QString();
  QTest::newRow("an alert shown twice")
      << QList<ruroz_test::ScreenReader::Entry>{{"alert Zevaved.", Said::told}, {"Remove alpha?", Said::told},
                                                {"alert Zevaved.", Said::told}, {"Remove alpha?", Said::told}}
      << Phrases{"Remove alpha?"} << QString("heard 2 times");
  QTest::newRow("orca counts a list's rows")
      << QList<ruroz_test::ScreenReader::Entry>{{"List with 4 items.", Said::context}, {"Skills.", Said::focus},
                                                {"List with 4 items.", Said::context}, {"Sidebar.", Said::focus}}
      << Phrases{"Sidebar"} << QString();
  QTest::newRow("the key echo is no speech")
      << QList<ruroz_test::ScreenReader::Entry>{{"left shift", Said::echo}, {"left shift", Said::echo}, {"left shift", Said::echo},
                                                {"left shift", Said::echo}}
      << Phrases{} << QString();
}

void HeardFaultTest::judged() {
  QFETCH(QList<ruroz_test::ScreenReader::Entry>, spoken);
  QFETCH(Phrases, expected);
  QFETCH(QString, fault);
  Walk::Heard heard;
  heard.step = QStringLiteral("key space");
  heard.spoken = spoken;
  heard.expected = expected;
  const QString found = heard.fault();
  if (fault.isEmpty())
    QVERIFY2(found.isEmpty(), qPrintable(found));
  else
    QVERIFY2(found.contains(fault), qPrintable("expected \"" + fault + "\" in: " + found));
}

RUROZ_TEST(HeardFaultTest)
#include "heard_fault_test.moc"

// A large library in the real window over the real host: 3,000 skills come
// into the list as soon as they are listed, before their texts are read, and
// the footer counts them all at once; the texts follow. The search then
// finds one skill among them, and choosing it opens its detail; a search that
// finds nothing, once cleared, shows them all again.
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "Skills/skill_list.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "window_harness.h"

using ruroz::GroupedSkillList;
namespace fs = std::filesystem;
using ruroz_test::textOf;

namespace {

constexpr int kSkills = 3000;

std::string folderName(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "skill-%05d", n);
  return name;
}

// How many skills the list holds, closed groups included.
int listedSkills(const GroupedSkillList& list) {
  int count = 0;
  for (const auto& group : list.rows()->groups()) count += static_cast<int>(group.copies.size());
  return count;
}

}  // namespace

class LargeLibraryWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"LargeLibraryWindowTest"};

  GroupedSkillList* list() const {
    auto* found = harness.find<GroupedSkillList>("skillList");
    return found && found->isVisible() ? found : nullptr;
  }

 private slots:
  void init() {
    const QString failed = harness.setUp();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
  }
  void cleanup() { harness.tearDown(); }

  void threeThousandSkillsOpenAndCount();
};

void LargeLibraryWindowTest::threeThousandSkillsOpenAndCount() {
  for (int n = 0; n < kSkills; ++n)
    harness.writeSkill(".agents/skills", folderName(n), folderName(n), "Skill number " + std::to_string(n) + ".");
  const fs::path last = harness.home() / ".agents/skills" / folderName(kSkills - 1) / "SKILL.md";

  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();

  // Every footer the window shows while the listing comes in, and whether
  // texts were still being read when it showed.
  QStringList footers;
  std::vector<bool> partial;
  const auto noteFooter = [&] {
    const QStringList shown = harness.texts("footer");
    if (!shown.isEmpty() && (footers.isEmpty() || footers.back() != shown.front())) {
      footers << shown.front();
      partial.push_back(model.partialListing());
    }
  };
  QObject::connect(&model, &ruroz::LibraryModel::skillsChanged, &model, noteFooter, Qt::QueuedConnection);

  const QString whole = QString::number(kSkills) + " skills in your library";
  QVERIFY(harness.waitFor([&] {
    return list() && listedSkills(*list()) == kSkills && !model.scanning() &&
           harness.texts("footer") == QStringList{whole};
  }));
  noteFooter();
  // The whole list came before its texts: the first count the footer
  // showed was the whole library's, while texts were still being read, and
  // it never went back to "Refreshing…" after.
  const qsizetype first = footers.indexOf(QRegularExpression("^[0-9]+ skills in your library$"));
  QVERIFY2(first >= 0 && footers[first] == whole && partial[first], qPrintable(footers.join(" | ")));
  QVERIFY2(!footers.mid(first).contains("Refreshing\u2026"), qPrintable(footers.join(" | ")));
  QCOMPARE(list()->rows()->rowCount(), kSkills);
  for (const auto& skill : model.skills()) QVERIFY2(!skill.body.empty(), skill.id().c_str());
  harness.shot("three-thousand-skills");

  // The search finds one among them; choosing it opens its detail.
  QVERIFY(harness.type("searchField", QString::fromStdString(folderName(kSkills - 1))));
  QVERIFY(harness.waitFor([&] { return list() && list()->rows()->rowCount() == 1; }));
  const QModelIndex row = list()->rows()->indexOfSkill(last.string());
  QVERIFY(row.isValid());
  list()->scrollTo(row);
  harness.clickOn(list()->viewport(), list()->visualRect(row).center());
  QVERIFY(harness.waitFor([&] { return model.selection() == last.string(); }));
  QVERIFY(harness.waitFor([&] { return textOf(harness.find("skillTitle")) == QString::fromStdString(folderName(kSkills - 1)); }));
  // The footer counts the library, not the search.
  QCOMPARE(harness.texts("footer"), QStringList{whole});
  harness.shot("one-found");

  // A search that finds nothing shows the empty state in the list's place;
  // clearing it shows the whole list again, the chosen skill still chosen.
  auto* shownList = list();
  // As the field's clear button does.
  auto* search = harness.find<QLineEdit>("searchField");
  QVERIFY(search);
  search->clear();
  QVERIFY(harness.type("searchField", "no skill is called this"));
  QVERIFY(harness.waitFor([&] {
    const QWidget* empty = harness.find("emptyState");
    return !list() && empty && empty->isVisible();
  }));
  harness.shot("nothing-found");
  search->clear();
  QVERIFY(harness.waitFor([&] { return list() && list()->rows()->rowCount() == kSkills; }));
  QCOMPARE(list(), shownList);
  QCOMPARE(model.selection(), std::optional<std::string>(last.string()));
  QVERIFY(list()->selectionModel()->isSelected(list()->rows()->indexOfSkill(last.string())));
  QCOMPARE(harness.texts("footer"), QStringList{whole});
  harness.shot("search-cleared");
}

RUROZ_TEST(LargeLibraryWindowTest)
#include "large_library_window_test.moc"

// The skill sources page over real files in the model's support folder: the
// built-in repositories on first use, adding a repository from what the user
// typed (refusals keep the field and write nothing), the switches and
// removals rewriting the file (a write that fails puts the switch back), the
// saved individual skills, damaged files set aside with the page read-only,
// the outside links and the sheet.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Sources/skill_sources_view.h"
#include "model_world.h"
#include "qtest_main.h"
#include "recording_desktop.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/community/skill_repository.h"
#include "ruroz_skill_core/saved_skill_sources.h"
#include "screenshot.h"
#include "zevaved_testsupport/helpers.h"

using ruroz::CatalogSkill;
using ruroz::SkillRepository;
using ruroz::SkillSourcesView;
using zevaved_testsupport::read_file;
using zevaved_testsupport::write_file;
namespace fs = std::filesystem;
namespace RepositorySources = ruroz::RepositorySources;

namespace {

constexpr char kEnter[] = "Enter a GitHub repository URL or owner/repository.";
constexpr char kInvalid[] = "Enter a valid GitHub owner and repository.";

std::string web(const std::string& path) { return SkillRepository::webPrefix() + path; }

CatalogSkill savedSkill(const std::string& name, const std::string& repository, const std::string& folder) {
  return CatalogSkill{name, "", web(repository), folder, "main", "someone", std::nullopt, std::nullopt};
}

// A repository file holding these entries as they are.
std::string repositoryFile(const std::vector<std::pair<std::string, bool>>& entries) {
  ruroz::JSONValue::Array list;
  for (const auto& [repository, enabled] : entries)
    list.push_back(ruroz::JSONValue::object({{"repository", repository}, {"enabled", enabled}}));
  return ruroz::JSONValue(std::move(list)).write().value();
}

// The rows of the repository list, top to bottom.
std::vector<QWidget*> repositoryRows(QWidget& page) {
  const auto rows = page.findChildren<QWidget*>("repositoryRow");
  return {rows.begin(), rows.end()};
}

QCheckBox* toggle(QWidget* row) { return row->findChild<QCheckBox*>("repositoryToggle"); }

// The row of the repository shown as `name`.
QWidget* repositoryRow(QWidget& page, const std::string& name) {
  for (QWidget* row : repositoryRows(page))
    if (toggle(row)->text().toStdString() == name) return row;
  return nullptr;
}

std::vector<std::string> repositoryNames(const std::vector<SkillRepository>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.name() + (r.enabled ? "" : " (off)"));
  return out;
}

std::vector<std::string> shownNames(QWidget& page) {
  std::vector<std::string> out;
  for (QWidget* row : repositoryRows(page))
    out.push_back(toggle(row)->text().toStdString() + (toggle(row)->isChecked() ? "" : " (off)"));
  return out;
}

// What the message line shows; empty while it is hidden.
std::string shownMessage(QWidget& page) {
  auto* line = page.findChild<QLabel*>("sourcesMessage");
  return line->isVisibleTo(&page) ? line->text().toStdString() : std::string();
}

// The names in the defaults, with those given added behind.
std::vector<std::string> defaultNames(std::vector<std::string> more = {}) {
  auto out = repositoryNames(RepositorySources::defaults());
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

}  // namespace

class SkillSourcesTest : public QObject {
  Q_OBJECT

  model_world::World world;
  std::shared_ptr<ruroz_test::RecordingDesktop> desktop;
  std::unique_ptr<QWidget> window;  // holds the page shown

  fs::path repositoriesFile() const { return world.support() / "SkillRepositories.json"; }
  fs::path savedFile() const { return world.support() / "DiscoverySources.json"; }

  // What the repository file holds (it must decode).
  std::vector<std::string> stored() {
    auto list = RepositorySources::load(world.support());
    if (!list) qWarning("%s", list.error().message.c_str());
    return list ? repositoryNames(*list) : std::vector<std::string>{};
  }

  // The page in a window of its own, shown, so that it has read the files.
  SkillSourcesView& open(bool embedded = true) {
    window = std::make_unique<QWidget>();
    auto* page = new SkillSourcesView(*world.model, embedded, window.get());
    window->resize(SkillSourcesView::kWidth, SkillSourcesView::kHeight);
    if (embedded) page->resize(window->size());
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) qWarning("the page was not exposed");
    return *page;
  }

  // Types into the field and adds with Return or with "Add Repository".
  static void typeAndAdd(SkillSourcesView& page, const QString& text, bool withReturn) {
    auto* field = page.findChild<QLineEdit*>("repositoryField");
    field->clear();
    QTest::keyClicks(field, text);
    if (withReturn)
      QTest::keyClick(field, Qt::Key_Return);
    else
      QTest::mouseClick(page.findChild<QPushButton*>("addRepository"), Qt::LeftButton);
  }

 private slots:
  void init() {
    world.setUp();
    desktop = std::make_shared<ruroz_test::RecordingDesktop>();
    auto options = world.options(model_world::World::Host::none);
    options.desktop = desktop;
    world.model = std::make_unique<ruroz::LibraryModel>(std::move(options));
  }
  void cleanup() {
    window.reset();
    world.tearDown();
  }

  // Neither file yet: the built-in repositories, all on, none removable,
  // each with its link; no saved skills; nothing written by looking.
  void firstUse() {
    auto& page = open();
    QVERIFY(page.ready());
    QCOMPARE(shownNames(page), defaultNames());
    QVERIFY(page.findChildren<QPushButton*>("removeRepository").isEmpty());
    QCOMPARE(page.findChildren<QToolButton*>("openRepository").size(), 4);
    QVERIFY(!page.findChild<QLabel*>("savedSkillsHeader")->isVisibleTo(&page));
    QVERIFY(page.findChildren<QWidget*>("savedSkillRow").isEmpty());
    QVERIFY(page.findChild<QWidget*>("repositoryList")->isEnabled());
    QVERIFY(!page.findChild<QPushButton*>("addRepository")->isEnabled());
    QVERIFY(page.findChild<QPushButton*>("addExpoSkills")->isVisibleTo(&page));
    QVERIFY(page.findChild<QPushButton*>("addExpoSkills")->isEnabled());
    QVERIFY(!page.findChild<QPushButton*>("done"));
    QCOMPARE(shownMessage(page), std::string());
    QVERIFY(!fs::exists(repositoriesFile()));
    QVERIFY(!fs::exists(savedFile()));

    // The links go through the desktop's opener.
    const auto first = RepositorySources::defaults().front();
    QTest::mouseClick(repositoryRow(page, first.name())->findChild<QToolButton*>("openRepository"), Qt::LeftButton);
    QTest::mouseClick(page.findChild<QPushButton*>("listingSite"), Qt::LeftButton);
    QTest::mouseClick(page.findChild<QPushButton*>("topicLink"), Qt::LeftButton);
    QCOMPARE(desktop->opened,
             (std::vector<std::string>{first.repository, "https://skills.sh/", web("topics/agent-skills")}));

    QDialog* sheet = SkillSourcesView::sheet(*world.model, window.get());
    sheet->show();
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    shot(*sheet, "SkillSourcesTest", "first-use");
    delete sheet;
  }

  // Tab goes down the page as it is drawn: the repository rows, filled in
  // once the file is read, before the add row and "Find more skills", in the
  // page and in the sheet.
  void tabFollowsTheDrawing() {
    for (const bool embedded : {true, false}) {
      QWidget* root = nullptr;
      std::unique_ptr<QDialog> sheet;
      if (embedded) {
        root = &open();
      } else {
        window = std::make_unique<QWidget>();
        sheet.reset(SkillSourcesView::sheet(*world.model, window.get()));
        sheet->show();
        QVERIFY(QTest::qWaitForWindowExposed(sheet.get()));
        root = sheet.get();
      }
      auto* page = root->findChild<SkillSourcesView*>() ? root->findChild<SkillSourcesView*>()
                                                         : qobject_cast<SkillSourcesView*>(root);
      QVERIFY(page);
      QTRY_VERIFY(page->ready());
      QStringList order;
      QWidget* first = root->findChildren<QCheckBox*>("repositoryToggle").value(0);
      QVERIFY(first);
      for (QWidget* next = first; next && order.size() < 40; next = next->nextInFocusChain()) {
        if ((next->focusPolicy() & Qt::TabFocus) && root->isAncestorOf(next) && !next->objectName().isEmpty())
          order << next->objectName();
        if (next->nextInFocusChain() == first) break;
      }
      const auto at = [&](const char* name) { return order.indexOf(QString::fromLatin1(name)); };
      const int lastRow = order.lastIndexOf(QStringLiteral("openRepository"));
      QVERIFY2(lastRow >= 0 && at("repositoryField") > lastRow, qPrintable(order.join(", ")));
      QVERIFY2(at("addRepository") > at("repositoryField") && at("listingSite") > at("addRepository") &&
                   at("addExpoSkills") > at("listingSite"),
               qPrintable(order.join(", ")));
      if (!embedded) QVERIFY2(at("done") > at("addExpoSkills"), qPrintable(order.join(", ")));
      sheet.reset();
      window.reset();
    }
  }

  // What the user typed, added with Return or the button, over a fresh
  // support folder (or a repository file as given): refusals keep the field
  // and leave the file as it was; an addition lands at the end, switched on
  // and removable, and empties the field.
  void addTypedRepositories() {
    const std::string builtIn = RepositorySources::defaults().front().name();  // "anthropics/skills"
    const std::string http = "http://" + web("owner/repo").substr(std::string("https://").size());
    const std::string storedOff = repositoryFile({{web(builtIn), false}});
    struct Case {
      const char* name;
      std::string typed;
      bool withReturn;
      std::string message;
      std::optional<std::string> file;  // the repository file before, when there is one
      std::vector<std::string> listed;  // afterwards, as shown and as stored
    };
    const std::vector<Case> cases{
        {"capitals and a trailing slash", "Anthropics/Skills/", true, SkillSourcesView::kAlreadyListed, {}, {}},
        {"web address with .git", web(builtIn + ".git"), false, SkillSourcesView::kAlreadyListed, {}, {}},
        {"full web address", web(builtIn), true, SkillSourcesView::kAlreadyListed, {}, {}},
        {"listed but switched off", builtIn, false, SkillSourcesView::kAlreadyListed, storedOff, {builtIn + " (off)"}},
        {"a branch page", web("owner/repo/tree/main"), true, kEnter, {}, {}},
        {"an http address", http, false, kEnter, {}, {}},
        {"a tilde in the name", "owner/re~po", true, kInvalid, {}, {}},
        {"Return on an empty field", "", true, kEnter, {}, {}},
        {"owner/repository with Return",
         " Owner/Repo.git ",
         true,
         SkillSourcesView::kAdded,
         {},
         defaultNames({"owner/repo"})},
        {"web address with the button",
         web("owner/repo/"),
         false,
         SkillSourcesView::kAdded,
         {},
         defaultNames({"owner/repo"})},
    };
    for (const auto& c : cases) {
      fs::remove_all(world.support());
      if (c.file) write_file(repositoriesFile(), *c.file);
      auto& page = open();
      QVERIFY2(page.ready(), c.name);
      typeAndAdd(page, QString::fromStdString(c.typed), c.withReturn);

      QVERIFY2(shownMessage(page) == c.message, c.name);
      const bool added = c.message == SkillSourcesView::kAdded;
      auto* field = page.findChild<QLineEdit*>("repositoryField");
      QVERIFY2(field->text() == (added ? QString() : QString::fromStdString(c.typed)), c.name);
      if (added) {
        QVERIFY2(stored() == c.listed, c.name);
        QVERIFY2(repositoryRow(page, "owner/repo")->findChild<QPushButton*>("removeRepository"), c.name);
      } else if (c.file) {
        QVERIFY2(read_file(repositoriesFile()) == *c.file, c.name);
      } else {
        QVERIFY2(!fs::exists(repositoriesFile()), c.name);
      }
      QVERIFY2(shownNames(page) == (c.listed.empty() ? defaultNames() : c.listed), c.name);
    }
  }

  // "Add Expo Skills" adds the repository and goes; it comes back once that
  // repository is removed, and goes again when the user types it in.
  void expoSkills() {
    auto& page = open();
    auto* expo = page.findChild<QPushButton*>("addExpoSkills");
    QTest::mouseClick(expo, Qt::LeftButton);
    QCOMPARE(shownMessage(page), std::string(SkillSourcesView::kAdded));
    QCOMPARE(stored(), defaultNames({SkillSourcesView::kExpo}));
    QCOMPARE(shownNames(page), defaultNames({SkillSourcesView::kExpo}));
    QVERIFY(!expo->isVisibleTo(&page));

    QTest::mouseClick(repositoryRow(page, SkillSourcesView::kExpo)->findChild<QPushButton*>("removeRepository"),
                      Qt::LeftButton);
    QCOMPARE(stored(), defaultNames());
    QCOMPARE(shownNames(page), defaultNames());
    QVERIFY(expo->isVisibleTo(&page));
    // A successful write clears the message.
    QCOMPARE(shownMessage(page), std::string());

    typeAndAdd(page, "Expo/Skills", true);
    QCOMPARE(stored(), defaultNames({SkillSourcesView::kExpo}));
    QVERIFY(!expo->isVisibleTo(&page));
  }

  // A switch rewrites the file in place: the row, its switch and the field
  // stay the same widgets, the focus stays on the switch. When the folder
  // cannot be written, the switch goes back with the error shown.
  void switchesRewriteTheFile() {
    auto& page = open();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto* field = page.findChild<QLineEdit*>("repositoryField");
    QTest::keyClicks(field, "owner/re~po");
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(shownMessage(page), std::string(kInvalid));

    const auto defaults = RepositorySources::defaults();
    QPointer<QCheckBox> second = toggle(repositoryRow(page, defaults[1].name()));
    QTest::mouseClick(second, Qt::LeftButton);
    QVERIFY(second);
    QVERIFY(!second->isChecked());
    QCOMPARE(QApplication::focusWidget(), second.data());
    QCOMPARE(page.findChild<QLineEdit*>("repositoryField"), field);
    QCOMPARE(field->text(), QString("owner/re~po"));
    QCOMPARE(shownMessage(page), std::string());
    auto expected = defaultNames();
    expected[1] += " (off)";
    QCOMPARE(stored(), expected);

    // The support folder becomes a file: nothing can be written there.
    fs::remove_all(world.support());
    write_file(world.support(), "not a folder");
    QCheckBox* third = toggle(repositoryRow(page, defaults[2].name()));
    QTest::mouseClick(third, Qt::LeftButton);
    QVERIFY(third->isChecked());
    QVERIFY2(shownMessage(page).find(world.support().string()) != std::string::npos, shownMessage(page).c_str());
    QCOMPARE(repositoryNames(page.sources()), expected);
    QCOMPARE(shownNames(page), expected);
    QCOMPARE(read_file(world.support()), std::string("not a folder"));
  }

  // Entries are shown as stored: one that is no web address gets no link
  // (it is still removable), a switched-off one shows off.
  void storedEntriesAsTheyAre() {
    write_file(repositoriesFile(),
               repositoryFile({{"not an address", true}, {"file:///etc/passwd", true}, {web("someone/thing"), false}}));
    auto& page = open();
    QCOMPARE(shownNames(page),
             (std::vector<std::string>{"not an address", "file:///etc/passwd", "someone/thing (off)"}));
    const auto rows = repositoryRows(page);
    QVERIFY(!rows[0]->findChild<QToolButton*>("openRepository"));
    QVERIFY(!rows[1]->findChild<QToolButton*>("openRepository"));
    QVERIFY(rows[0]->findChild<QPushButton*>("removeRepository"));
    QTest::mouseClick(rows[2]->findChild<QToolButton*>("openRepository"), Qt::LeftButton);
    QCOMPARE(desktop->opened, std::vector<std::string>{web("someone/thing")});
    QVERIFY(page.findChild<QPushButton*>("addExpoSkills")->isVisibleTo(&page));
  }

  // A file that does not decode is set aside untouched and its text shown;
  // the page stays read-only: no switch, no addition, no write. A damaged
  // saved-skill file still lets the repositories show.
  void damagedFiles() {
    struct Case {
      const char* name;
      const char* file;
      std::vector<std::string> shown;
    };
    const std::vector<Case> cases{
        {"SkillRepositories.json", "SkillRepositories.json", {}},
        {"DiscoverySources.json", "DiscoverySources.json", defaultNames()},
    };
    for (const auto& c : cases) {
      fs::remove_all(world.support());
      const std::string damaged = "[{\"repository\": \"https://";
      write_file(world.support() / c.file, damaged);
      auto& page = open();
      QVERIFY2(!page.ready(), c.name);
      const std::string message = shownMessage(page);
      QVERIFY2(message.starts_with(std::string(c.file) + " could not be read"), message.c_str());
      QVERIFY2(shownNames(page) == c.shown, c.name);
      QVERIFY2(!page.findChild<QWidget*>("repositoryList")->isEnabled(), c.name);
      QVERIFY2(!page.findChild<QPushButton*>("addExpoSkills")->isEnabled(), c.name);
      typeAndAdd(page, "owner/repo", true);
      QVERIFY2(!page.findChild<QPushButton*>("addRepository")->isEnabled(), c.name);
      page.add("owner/other");
      QVERIFY2(shownMessage(page) == message, c.name);

      QVERIFY2(!fs::exists(repositoriesFile()), c.name);
      std::vector<fs::path> aside;
      for (const auto& entry : fs::directory_iterator(world.support()))
        if (entry.path().filename().string().starts_with(std::string(c.file) + ".damaged-"))
          aside.push_back(entry.path());
      QVERIFY2(aside.size() == 1 && read_file(aside[0]) == damaged, c.name);
      QVERIFY2(!fs::exists(world.support() / c.file), c.name);
      if (c.shown.empty()) shot(*window, "SkillSourcesTest", "damaged-repositories");
    }
  }

  // Saved skills are listed with their repository; a removal takes every
  // entry of that skill and leaves the message; the last one hides the
  // section.
  void savedSkills() {
    const auto pdf = savedSkill("PDF Tools", "owner/tools", "skills/pdf");
    auto pdfAgain = savedSkill("PDF", "owner/tools", "skills/pdf");
    const auto notes = savedSkill("Daily Notes", "someone/notes", "notes");
    QVERIFY(ruroz::SavedSkillSources::save({pdf, notes, pdfAgain}, world.support()));
    auto& page = open(false);
    auto rows = page.findChildren<QWidget*>("savedSkillRow");
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[1]->findChild<QLabel*>("savedSkillName")->text(), QString("Daily Notes"));
    QCOMPARE(rows[1]->findChild<QLabel*>("savedSkillRepository")->text(), QString::fromStdString(web("someone/notes")));
    QVERIFY(page.findChild<QLabel*>("savedSkillsHeader")->isVisibleTo(&page));
    page.findChild<QScrollArea*>("repositoryList")->ensureWidgetVisible(rows[2]);
    shot(*window, "SkillSourcesTest", "saved-skills");

    page.add("owner/re~po");
    QTest::mouseClick(rows[2]->findChild<QPushButton*>("removeSavedSkill"), Qt::LeftButton);
    QCOMPARE(ruroz::SavedSkillSources::load(world.support()).value(), std::vector<CatalogSkill>{notes});
    QCOMPARE(page.findChildren<QWidget*>("savedSkillRow").size(), 1);
    QCOMPARE(shownMessage(page), std::string(kInvalid));

    QTest::mouseClick(page.findChild<QPushButton*>("removeSavedSkill"), Qt::LeftButton);
    QCOMPARE(ruroz::SavedSkillSources::load(world.support()).value(), std::vector<CatalogSkill>{});
    QVERIFY(page.findChildren<QWidget*>("savedSkillRow").isEmpty());
    QVERIFY(!page.findChild<QLabel*>("savedSkillsHeader")->isVisibleTo(&page));
  }

  // The sheet: 720 × 650 with "Done"; "Done" and Escape close it.
  void sheet() {
    window = std::make_unique<QWidget>();
    window->show();
    for (bool escape : {false, true}) {
      std::unique_ptr<QDialog> sheet(SkillSourcesView::sheet(*world.model, window.get()));
      QCOMPARE(sheet->objectName(), QString("skillSourcesSheet"));
      sheet->show();
      QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
      QCOMPARE(sheet->size(), QSize(SkillSourcesView::kWidth, SkillSourcesView::kHeight));
      QVERIFY(sheet->findChild<SkillSourcesView*>()->ready());
      if (escape)
        QTest::keyClick(sheet->findChild<QLineEdit*>("repositoryField"), Qt::Key_Escape);
      else
        QTest::mouseClick(sheet->findChild<QPushButton*>("done"), Qt::LeftButton);
      QTRY_VERIFY(!sheet->isVisible());
    }
  }
};

RUROZ_TEST(SkillSourcesTest)
#include "skill_sources_test.moc"

// Tests of moving a skill into a shared skills folder through a real host:
// the title and explanation follow where the skill is now; the preview
// follows the destination and the name; "Move" sends the user or the project
// scope and the trimmed name, leaves a link at the old place and selects the
// moved skill; refusals, a vanished record and a missing host keep the
// dialog; Cancel while a move runs still ends in the refresh.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <thread>

#include "model_world.h"
#include "organise_skill_view.h"
#include "qtest_main.h"
#include "screenshot.h"
#include "settings_view_parts.h"

using model_world::patience;
using model_world::World;
using ruroz::JSONValue;
using ruroz::LibraryModel;
using ruroz::OrganiseSkillView;
using ruroz::Skill;
using settings_parts::child;
using settings_parts::shown;
using settings_parts::text;
namespace fs = std::filesystem;

namespace {

constexpr auto kClass = "OrganiseSkillTest";
constexpr auto kNameTaken =
    "Something with that name is already there (upper and lower case or accents count as the same name). Choose "
    "another name; nothing was changed.";
constexpr auto kRecordMissing = "This skill isn\u2019t in the library any more. Refresh and try again.";

const Skill& listed(const LibraryModel& model, const fs::path& file) {
  for (const auto& skill : model.skills())
    if (skill.file == file) return skill;
  qFatal("not listed: %s", file.c_str());
}

// A skill as the listing would give it, for views that need no host.
Skill skillAt(const fs::path& file, const std::string& name) {
  Skill skill;
  skill.file = file;
  skill.name = name;
  return skill;
}

QStringList previewLines(const OrganiseSkillView& view) {
  QStringList lines;
  for (auto* label : view.findChildren<QLabel*>("previewLine")) lines << label->text();
  return lines;
}

QStringList expectedPreview(const fs::path& from, const fs::path& to) {
  const QString old = QString::fromStdString(from.string());
  const QString target = QString::fromStdString(to.string());
  return {"Move " + old + " \u2192 " + target,
          "Link " + old + " \u2192 " + target + " (the original place keeps working)",
          "The skill keeps its identity and the agents that see it now."};
}

// The dialog's outcome: none while it is open.
struct Watch {
  std::optional<int> result;
  explicit Watch(QDialog& view) {
    QObject::connect(&view, &QDialog::finished, &view, [this](int r) { result = r; });
  }
};

// Replaces the folder name as typing over a selection of all of it does.
void typeName(OrganiseSkillView& view, const QString& name) {
  auto* field = child<QLineEdit>(view, "folderName");
  field->selectAll();
  if (name.isEmpty()) {
    field->del();
  } else {
    field->insert(name);
  }
}

}  // namespace

class OrganiseSkillTest : public QObject {
  Q_OBJECT

  World world;
  fs::path project;      // listed in the settings, with a shared folder of its own
  fs::path reviewNotes;  // in Claude's own folder of the home: in no shared folder
  fs::path codeHelper;   // likewise
  fs::path deploy;       // in the home's shared folder
  fs::path lint;         // in the project's shared folder
  // Holds the host's answer to a move until set; set again before the relay goes.
  std::atomic<bool> releaseMove{true};

  // The library with the project in the settings and shown, listed by the
  // real host, or by no host at all.
  LibraryModel& listedModel(World::Host host = World::Host::real) {
    if (host == World::Host::real && !world.startHost()) qFatal("the host did not start");
    auto& model = world.makeModel(host);
    auto settings = model.settings();
    settings.projects = {project.string()};
    model.setSettings(std::move(settings));
    model.setProject(project.string());
    if (host == World::Host::real && !world.refreshed()) qFatal("the listing did not come");
    return model;
  }

  std::vector<JSONValue> moveRequests() {
    std::vector<JSONValue> out;
    for (const auto& [method, params] : world.relay->requests())
      if (method == "library.move") out.push_back(params);
    return out;
  }

 private slots:
  void init() {
    world.setUp();
    const fs::path home = world.sandbox.library;
    project = home / "projects/app";
    reviewNotes = World::writeSkill(home / ".claude/skills", "review-notes", "Review Notes", "Notes on reviews.");
    codeHelper = World::writeSkill(home / ".claude/skills", "code-helper", "Code Helper", "Helps with code.");
    deploy = World::writeSkill(world.userSkills(), "deploy", "Deploy", "Ships the app.");
    lint = World::writeSkill(project / ".agents/skills", "lint", "Lint", "Lints this project.");
    fs::create_directories(project / ".git");
  }
  void cleanup() {
    releaseMove = true;
    world.tearDown();
  }

  // A skill in no shared folder is offered for both agents; one already in
  // the home's or a project's shared folder is offered a new place. The
  // picker lists the library home, then every project of the settings.
  void headingAndPlacesFollowWhereTheSkillIs() {
    auto& model = listedModel(World::Host::none);
    struct Case {
      fs::path file;
      const char* name;
      const char* title;
      const char* explanationStart;
    };
    const Case cases[] = {
        {reviewNotes, "Review Notes", "Use Review Notes with Claude and Codex", "Zevaved moves this skill"},
        {deploy, "Deploy", "Move Deploy", "Choose where this skill is available."},
        {lint, "Lint", "Move Lint", "Choose where this skill is available."},
    };
    for (const auto& c : cases) {
      OrganiseSkillView view(model, skillAt(c.file, c.name));
      QCOMPARE(text(view, "organiseTitle"), QString(c.title));
      QVERIFY2(text(view, "organiseExplanation").startsWith(c.explanationStart), c.title);
      QVERIFY(text(view, "organiseExplanation")
                  .endsWith("A link stays in the old place, so anything using it keeps working."));
      QCOMPARE(view.width(), OrganiseSkillView::kWidth);
    }

    OrganiseSkillView view(model, skillAt(reviewNotes, "Review Notes"));
    auto* places = child<QComboBox>(view, "availableIn");
    QCOMPARE(places->count(), 2);
    QCOMPARE(places->itemText(0), QString("All your projects"));
    QCOMPARE(places->itemData(0).toString(), QString::fromStdString(world.sandbox.library.string()));
    QCOMPARE(places->itemText(1), QString::fromStdString(project.string()));
    QCOMPARE(places->itemData(1).toString(), QString::fromStdString(project.string()));

    // Without projects, and with the project gone from the settings, the
    // project's skill is in no shared folder the library knows.
    model.setSettings({});
    OrganiseSkillView alone(model, skillAt(lint, "Lint"));
    QCOMPARE(child<QComboBox>(alone, "availableIn")->count(), 1);
    QCOMPARE(text(alone, "organiseTitle"), QString("Use Lint with Claude and Codex"));
  }

  // Shown, the dialog starts from the home and the current folder name with
  // the preview under a closed "Details"; every change of the place or the
  // name makes the preview again, with the name as its slug.
  void previewFollowsThePlaceAndTheName() {
    auto& model = listedModel(World::Host::none);
    OrganiseSkillView view(model, skillAt(reviewNotes, "Review Notes"));
    QVERIFY(!child<QPushButton>(view, "move")->isEnabled());
    QVERIFY(shown(view));
    const fs::path from = reviewNotes.parent_path();
    const fs::path userShared = world.userSkills();
    const fs::path projectShared = project / ".agents/skills";

    QCOMPARE(child<QLineEdit>(view, "folderName")->text(), QString("review-notes"));
    QCOMPARE(child<QComboBox>(view, "availableIn")->currentIndex(), 0);
    QCOMPARE(previewLines(view), expectedPreview(from, userShared / "review-notes"));
    auto* details = child<QToolButton>(view, "details");
    QVERIFY(details->isVisible());
    QVERIFY(!details->isChecked());
    QVERIFY(!view.findChildren<QLabel*>("previewLine").at(0)->isVisible());
    QVERIFY(child<QPushButton>(view, "move")->isEnabled());
    shot(view, kClass, "opened");

    struct Case {
      int place;
      QString name;
      fs::path target;
    };
    const Case cases[] = {
        {0, " Code Review ", userShared / "code-review"},
        {1, " Code Review ", projectShared / "code-review"},
        {1, "Ünïcode Tools 2", projectShared / ruroz::Library::slug("Ünïcode Tools 2")},
        // Nothing typed: the current folder name.
        {0, "", userShared / "review-notes"},
        // Only spaces: trimmed, the move sends no name, and the folder keeps
        // its own.
        {0, "   ", userShared / "review-notes"},
        {1, " \t ", projectShared / "review-notes"},
        // A name without letters or digits: the shared folder itself.
        {0, "!!!", userShared},
    };
    for (const auto& c : cases) {
      child<QComboBox>(view, "availableIn")->setCurrentIndex(c.place);
      typeName(view, c.name);
      QCOMPARE(previewLines(view), expectedPreview(from, c.target));
      QCOMPARE(previewLines(view), [&] {
        QStringList lines;
        for (const auto& line : view.hostMovePreview()) lines << QString::fromStdString(line);
        return lines;
      }());
    }

    QTest::mouseClick(details, Qt::LeftButton);
    QVERIFY(view.findChildren<QLabel*>("previewLine").at(0)->isVisible());
    child<QComboBox>(view, "availableIn")->setCurrentIndex(1);
    typeName(view, " Code Review ");
    // The dialog grows with the wrapped lines; none is cut.
    const auto whole = [&view] {
      for (const auto* line : view.findChildren<QLabel*>("previewLine"))
        if (line->height() < line->heightForWidth(line->width())) return false;
      return true;
    };
    QVERIFY(QTest::qWaitFor(whole, 2000));
    shot(view, kClass, "details");
  }

  // "Move" sends the user scope without a project, or the project scope with
  // its path, and the name trimmed of its outer spaces; the skill lands
  // where the preview said, a link stays at the old place, and the moved
  // skill is selected once the listing is in.
  void moveSendsTheScopeAndSelectsTheMovedSkill() {
    auto& model = listedModel();
    struct Case {
      const char* what;
      fs::path file;
      int place;
      std::optional<QString> typed;
      fs::path target;
      std::optional<fs::path> project;
      std::string sentName;
    };
    const Case cases[] = {
        {"home, name kept", reviewNotes, 0, std::nullopt, world.userSkills() / "review-notes", std::nullopt,
         "review-notes"},
        {"project, name typed", codeHelper, 1, " Code Review ", project / ".agents/skills/code-review", project,
         "Code Review"},
    };
    for (const auto& c : cases) {
      world.relay->clear();
      const std::string id = model.hostRecords().at(c.file.string()).id;
      OrganiseSkillView view(model, listed(model, c.file));
      Watch watch(view);
      QVERIFY2(shown(view), c.what);
      child<QComboBox>(view, "availableIn")->setCurrentIndex(c.place);
      if (c.typed) typeName(view, *c.typed);
      QCOMPARE(view.findChildren<QLabel*>("previewLine").at(0)->text(),
               expectedPreview(c.file.parent_path(), c.target).at(0));
      // Return answers "Move".
      QTest::keyClick(&view, Qt::Key_Return);
      QVERIFY2(QTest::qWaitFor([&] { return watch.result.has_value(); }, patience), c.what);
      QCOMPARE(*watch.result, int(QDialog::Accepted));
      QVERIFY2(world.settle(), c.what);

      const auto sent = moveRequests();
      QCOMPARE(sent.size(), std::size_t(1));
      QCOMPARE(sent[0]["id"].string(), std::optional(id));
      QCOMPARE(sent[0]["scope"].string(), std::optional<std::string>(c.project ? "project" : "user"));
      QCOMPARE(sent[0]["project"].string(),
               c.project ? std::optional(c.project->string()) : std::optional<std::string>());
      QCOMPARE(sent[0]["name"].string(), std::optional(c.sentName));

      QVERIFY2(fs::is_regular_file(c.target / "SKILL.md"), c.what);
      QVERIFY2(fs::is_symlink(c.file.parent_path()), c.what);
      QVERIFY(fs::equivalent(c.file.parent_path(), c.target));
      QCOMPARE(model.selection(), std::optional((c.target / "SKILL.md").string()));
      QVERIFY(model.hostRecords().contains((c.target / "SKILL.md").string()));
    }
  }

  // A taken name shows the host's refusal in the dialog's words and moves
  // nothing; the next attempt clears it. A skill the listing dropped shows
  // its text without asking the host; no host client goes to the window.
  void refusalsKeepTheDialog() {
    auto& model = listedModel();
    world.relay->clear();
    {
      OrganiseSkillView view(model, listed(model, reviewNotes));
      Watch watch(view);
      QVERIFY(shown(view));
      auto* error = child<QLabel>(view, "organiseError");
      QVERIFY(error->isHidden());
      typeName(view, "Deploy");
      QTest::mouseClick(child<QPushButton>(view, "move"), Qt::LeftButton);
      QVERIFY(QTest::qWaitFor([&] { return error->isVisible(); }, patience));
      QCOMPARE(error->text(), QString(kNameTaken));
      QCOMPARE(error->palette().color(QPalette::WindowText), QColor(Qt::red));
      QVERIFY(child<QPushButton>(view, "move")->isEnabled());
      QVERIFY(!watch.result);
      QVERIFY(fs::is_directory(reviewNotes.parent_path()) && !fs::is_symlink(reviewNotes.parent_path()));
      QVERIFY(!model.scanInFlight());
      shot(view, kClass, "name-taken");

      typeName(view, "Review Guide");
      QTest::mouseClick(child<QPushButton>(view, "move"), Qt::LeftButton);
      QVERIFY(error->isHidden());
      QVERIFY(QTest::qWaitFor([&] { return watch.result.has_value(); }, patience));
      QVERIFY(world.settle());
      QCOMPARE(model.selection(), std::optional((world.userSkills() / "review-guide/SKILL.md").string()));
    }
    QCOMPARE(moveRequests().size(), std::size_t(2));

    // The skill went from disk and from the listing while the dialog was open.
    world.relay->clear();
    OrganiseSkillView view(model, listed(model, codeHelper));
    Watch watch(view);
    QVERIFY(shown(view));
    fs::remove_all(codeHelper.parent_path());
    QVERIFY(world.refreshed());
    QVERIFY(!model.hostRecords().contains(codeHelper.string()));
    world.relay->clear();
    QTest::mouseClick(child<QPushButton>(view, "move"), Qt::LeftButton);
    QCOMPARE(text(view, "organiseError"), QString(kRecordMissing));
    QVERIFY(child<QLabel>(view, "organiseError")->isVisible());
    QVERIFY(child<QPushButton>(view, "move")->isEnabled());
    QVERIFY(!watch.result);
    QVERIFY(world.relay->requests().empty());
  }

  void noHostClientGoesToTheWindow() {
    auto& model = listedModel(World::Host::none);
    OrganiseSkillView view(model, skillAt(reviewNotes, "Review Notes"));
    Watch watch(view);
    QVERIFY(shown(view));
    QVERIFY(!model.hostFailure());
    QTest::mouseClick(child<QPushButton>(view, "move"), Qt::LeftButton);
    QVERIFY(model.hostFailure());
    QVERIFY(child<QLabel>(view, "organiseError")->isHidden());
    QVERIFY(child<QPushButton>(view, "move")->isEnabled());
    QVERIFY(view.isVisible());
    QVERIFY(!watch.result);
  }

  // While the host works on a move, "Move" and Return do nothing more;
  // Cancel closes the dialog (which then goes, as the window's sheets do)
  // and the move still ends in the listing with the moved skill selected.
  void cancelWhileMovingStillSelectsTheMovedSkill() {
    auto& model = listedModel();
    world.relay->clear();
    releaseMove = false;
    world.relay->setBeforeRequest([this](const std::string& method) {
      if (method != "library.move") return;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!releaseMove && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    QPointer<OrganiseSkillView> view = new OrganiseSkillView(model, listed(model, reviewNotes));
    connect(view, &QDialog::finished, view, &QObject::deleteLater);
    QVERIFY(shown(*view));
    QTest::mouseClick(child<QPushButton>(*view, "move"), Qt::LeftButton);
    QVERIFY(!child<QPushButton>(*view, "move")->isEnabled());
    QTest::keyClick(view, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return moveRequests().size() == 1; }, patience));
    QTest::keyClick(view, Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([&] { return view.isNull(); }, patience));
    releaseMove = true;

    const std::string moved = (world.userSkills() / "review-notes/SKILL.md").string();
    QVERIFY(QTest::qWaitFor([&] { return model.selection() == moved; }, patience));
    QVERIFY(world.settle());
    QCOMPARE(moveRequests().size(), std::size_t(1));
    QVERIFY(fs::is_symlink(reviewNotes.parent_path()));
  }
};

RUROZ_TEST(OrganiseSkillTest)
#include "organise_skill_test.moc"

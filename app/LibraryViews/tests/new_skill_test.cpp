// The New Skill sheet over the model of a real host: when "Create Skill" may
// be pressed, the folder preview with and without a project, a name the host
// refuses, creating into the user library and into a project with the new
// skill selected, the keys, and a model without a host client.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "Sheets/new_skill_view.h"
#include "library_fixture.h"
#include "model_world.h"
#include "qtest_main.h"
#include "screenshot.h"
#include "view_parts.h"

using model_world::patience;
using model_world::World;
using ruroz::LibraryModel;
using ruroz::NewSkillView;
namespace fs = std::filesystem;

using view_parts::part;

namespace {

constexpr auto kNameTaken =
    "Something with that name is already there (upper and lower case or accents count as the same name). Choose "
    "another name; nothing was changed.";

QLineEdit* nameField(const NewSkillView& view) { return part<QLineEdit>(view, "newSkillName"); }
QPlainTextEdit* descriptionField(const NewSkillView& view) { return part<QPlainTextEdit>(view, "newSkillDescription"); }
QPushButton* createButton(const NewSkillView& view) { return part<QPushButton>(view, "createSkillButton"); }
QString preview(const NewSkillView& view) { return part<QLabel>(view, "newSkillFolder")->text(); }

void fill(NewSkillView& view, const QString& name, const QString& description) {
  nameField(view)->setText(name);
  descriptionField(view)->setPlainText(description);
}

QString folderText(const fs::path& base, const QString& slug) {
  return "Folder: " + QString::fromStdString(base.string()) + "/.agents/skills/" + slug;
}

}  // namespace

class NewSkillTest : public QObject {
  Q_OBJECT

  World world;
  library_fixture::Paths paths;
  LibraryModel* model = nullptr;

 private slots:
  void initTestCase() {
    world.setUp();
    paths = library_fixture::write(world);
    QVERIFY(world.startHost());
    model = &world.makeModel();
    QVERIFY(world.refreshed());
  }
  void cleanupTestCase() { world.tearDown(); }
  void init() {
    model->setProject(std::string());
    QVERIFY(world.settle());
    world.relay->clear();
  }

  void createNeedsALetterOrDigitAndADescription() {
    NewSkillView view(*model);
    view.show();
    QCOMPARE(view.width(), 490);
    QVERIFY(nameField(view)->text().isEmpty());
    QVERIFY(descriptionField(view)->toPlainText().isEmpty());
    QCOMPARE(nameField(view)->placeholderText(), QString("My writing style"));
    QCOMPARE(descriptionField(view)->placeholderText(), QString("When should an agent use this skill?"));
    QVERIFY(!createButton(view)->isEnabled());
    QVERIFY(!part<QLabel>(view, "newSkillError")->isVisible());

    struct Case {
      QString name;
      QString description;
      bool enabled;
    };
    const Case cases[] = {
        {"My writing style", "Writes like me.", true}, {"", "Writes like me.", false},
        {"!!! — ?", "Writes like me.", false},         {"My writing style", "", false},
        {"My writing style", " \n\t\n  ", false},      {"é", "\n Writes.\n", true},
    };
    for (const Case& c : cases) {
      fill(view, c.name, c.description);
      QVERIFY2(createButton(view)->isEnabled() == c.enabled, qPrintable(c.name + " / " + c.description));
    }

    // Return on a disabled button sends nothing and keeps the sheet.
    fill(view, "?!", "Writes like me.");
    QTest::keyClick(nameField(view), Qt::Key_Return);
    QVERIFY(view.isVisible());
    QCoreApplication::processEvents();
    QCOMPARE(world.count("library.create"), 0L);
  }

  void previewFollowsTheNameAndTheDestination() {
    const fs::path home = model->library().home();
    {
      NewSkillView view(*model);
      view.show();
      QVERIFY(!part<QCheckBox>(view, "newSkillProject")->isVisible());
      QCOMPARE(preview(view), folderText(home, ""));
      QTest::keyClicks(nameField(view), "My writing");
      QCOMPARE(preview(view), folderText(home, "my-writing"));
      nameField(view)->setText(QStringLiteral("Ünïcode Skill!"));
      QCOMPARE(preview(view), folderText(home, QStringLiteral("ünïcode-skill")));
    }

    model->setProject(paths.project.string());
    NewSkillView view(*model);
    view.show();
    auto* toggle = part<QCheckBox>(view, "newSkillProject");
    QVERIFY(toggle->isVisible());
    QVERIFY(toggle->isChecked());
    QCOMPARE(toggle->text(), QString("Create in selected project"));
    fill(view, QStringLiteral("Ünïcode Skill!"), "Explains Unicode.");
    QCOMPARE(preview(view), folderText(paths.project, QStringLiteral("ünïcode-skill")));
    QCoreApplication::processEvents();
    shot(view, "NewSkillTest", "project");
    toggle->setChecked(false);
    QCOMPARE(preview(view), folderText(home, QStringLiteral("ünïcode-skill")));

    // Shown again, the project is chosen again.
    view.hide();
    view.show();
    QVERIFY(toggle->isChecked());
    QCOMPARE(preview(view), folderText(paths.project, QStringLiteral("ünïcode-skill")));
  }

  void aTakenNameStaysInRedWithEverythingKept() {
    NewSkillView view(*model);
    view.show();
    fill(view, "Deploy", "Ships it again.");
    createButton(view)->click();
    auto* error = part<QLabel>(view, "newSkillError");
    QVERIFY(QTest::qWaitFor([&] { return error->isVisible(); }, patience));
    QCOMPARE(error->text(), QString::fromUtf8(kNameTaken));
    QCOMPARE(error->palette().color(QPalette::WindowText), QColor(Qt::red));
    QVERIFY(view.isVisible());
    QCOMPARE(view.result(), 0);
    QCOMPARE(nameField(view)->text(), QString("Deploy"));
    QCOMPARE(descriptionField(view)->toPlainText(), QString("Ships it again."));
    QCOMPARE(world.count("library.create"), 1L);
    // The refusal ends the action: Create Skill is on again, heard with
    // the cause until it is pressed again.
    QVERIFY(QTest::qWaitFor([&] { return createButton(view)->isEnabled(); }, patience));
    QCOMPARE(createButton(view)->accessibleDescription(), QString::fromUtf8(kNameTaken));
    QCoreApplication::processEvents();
    shot(view, "NewSkillTest", "name-taken");
  }

  void createdSkillIsSelected() {
    struct Case {
      const char* name;
      bool inProject;
      bool byReturn;
      fs::path folder;
    };
    const Case cases[] = {
        {"Release Notes", false, true, world.userSkills() / "release-notes"},
        {"Project Helper", true, false, paths.project / ".agents/skills" / "project-helper"},
    };
    for (const Case& c : cases) {
      model->setProject(c.inProject ? paths.project.string() : std::string());
      QVERIFY(world.refreshed());
      NewSkillView view(*model);
      bool finished = false;
      connect(&view, &QDialog::finished, this, [&] { finished = true; });
      view.show();
      fill(view, QString::fromUtf8(c.name), "Helps with releases.");
      if (c.byReturn)
        QTest::keyClick(nameField(view), Qt::Key_Return);
      else
        createButton(view)->click();
      QVERIFY(QTest::qWaitFor([&] { return finished; }, patience));
      QCOMPARE(view.result(), int(QDialog::Accepted));
      const std::string id = (c.folder / "SKILL.md").string();
      QVERIFY2(QTest::qWaitFor([&] { return model->selection() == id; }, patience),
               model->selection().value_or("none").c_str());
      QVERIFY(world.settle());
      const auto selected = model->selected();
      QVERIFY(selected);
      QCOMPARE(selected->id(), id);
      QCOMPARE(selected->summary, std::string("Helps with releases."));
      QCOMPARE(selected->agents, (std::set<std::string>{"Claude", "Codex"}));
    }
  }

  void escapeClosesWithoutCreating() {
    NewSkillView view(*model);
    view.show();
    fill(view, "Never made", "Not sent.");
    QTest::keyClick(nameField(view), Qt::Key_Escape);
    QVERIFY(!view.isVisible());
    QCOMPARE(view.result(), int(QDialog::Rejected));
    QCoreApplication::processEvents();
    QCOMPARE(world.count("library.create"), 0L);
    QVERIFY(!fs::exists(world.userSkills() / "never-made"));
  }

  void withoutAHostTheFailureGoesToTheWindow() {
    World bare;
    bare.setUp();
    LibraryModel& alone = bare.makeModel(World::Host::none);
    {
      NewSkillView view(alone);
      view.show();
      fill(view, "Offline", "Made without a host.");
      createButton(view)->click();
      QVERIFY(alone.hostFailure());
      QVERIFY(alone.hostNeedsReinstall());
      QVERIFY(view.isVisible());
      QVERIFY(!part<QLabel>(view, "newSkillError")->isVisible());
      QCOMPARE(nameField(view)->text(), QString("Offline"));
    }
    bare.tearDown();
  }
};

RUROZ_TEST(NewSkillTest)
#include "new_skill_test.moc"

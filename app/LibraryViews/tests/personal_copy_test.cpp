// The personal copy sheet over the model of a real host: the title and the
// default name on every showing, the name's trimming, the skills that never
// reach the host, a name clash quoted as trimmed, and copies made with and
// without agents, each selected by its own SKILL.md, also once the sheet
// has closed. Create Copy is one action of the person's: begun as it is
// pressed, answered once, by its refusal or by the sheet closing.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "Sheets/personal_copy_view.h"
#include "library_fixture.h"
#include "model_world.h"
#include "qtest_main.h"
#include "ruroz_window_shell/outcome_watch.h"
#include "screenshot.h"
#include "view_parts.h"

using model_world::patience;
using model_world::World;
using ruroz::LibraryModel;
using ruroz::PersonalCopyView;
using ruroz::Skill;
namespace fs = std::filesystem;

using view_parts::part;

namespace {

QLineEdit* nameField(const PersonalCopyView& view) { return part<QLineEdit>(view, "copyName"); }
QPushButton* createButton(const PersonalCopyView& view) { return part<QPushButton>(view, "createCopyButton"); }
QLabel* errorLine(const PersonalCopyView& view) { return part<QLabel>(view, "copyError"); }

// The actions begun here and their answers (empty: the sheet closed,
// nothing told).
struct Actions : ruroz::OutcomeWatch {
  ruroz::OutcomeWatch* before = ruroz::watchOutcomesWith(this);
  ~Actions() override { ruroz::watchOutcomesWith(before); }
  QStringList began;
  QStringList answers;
  void begun(const ruroz::ActionOutcome*, QWidget* control) override { began << control->objectName(); }
  void answered(const ruroz::ActionOutcome*, const QString& text) override { answers << text; }
  void waiting(QWidget*, bool) override {}
  void told(QWidget*, const QString&) override {}
};

}  // namespace

class PersonalCopyTest : public QObject {
  Q_OBJECT

  World world;
  library_fixture::Paths paths;
  LibraryModel* model = nullptr;

  Skill listed(const fs::path& file) {
    for (const Skill& skill : model->skills())
      if (skill.file == file) return skill;
    qFatal("%s is not listed", file.c_str());
  }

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
    QVERIFY(world.settle());
    world.relay->clear();
  }

  void titleAndDefaultNameOnEveryShowing() {
    struct Case {
      fs::path file;
      bool managed;
      QString title;
    };
    const Case cases[] = {
        {paths.deploy, false, "Duplicate Skill"},
        {paths.pluginDeploy, true, "Make an Editable Copy"},
    };
    for (const Case& c : cases) {
      const Skill skill = listed(c.file);
      QCOMPARE(skill.managed, c.managed);
      PersonalCopyView view(*model, skill);
      view.show();
      QCOMPARE(view.width(), 500);
      QCOMPARE(view.findChild<QLabel*>("title")->text(), c.title);
      QCOMPARE(nameField(view)->text(), QString("deploy-personal"));
      QVERIFY(part<QCheckBox>(view, "copyClaude")->isChecked());
      QVERIFY(part<QCheckBox>(view, "copyCodex")->isChecked());
      QVERIFY(!errorLine(view)->isVisible());
      QVERIFY(createButton(view)->isEnabled());

      // The source folder is behind its disclosure, selectable once open.
      auto* path = part<QLabel>(view, "copySourcePath");
      QVERIFY(!path->isVisible());
      part<QToolButton>(view, "copySourceToggle")->click();
      QVERIFY(path->isVisible());
      QCOMPARE(path->text().toStdString(), c.file.parent_path().string());
      QVERIFY(path->textInteractionFlags() & Qt::TextSelectableByMouse);
      if (c.managed) {
        QCoreApplication::processEvents();
        shot(view, "PersonalCopyTest", "managed-source-open");
      }

      nameField(view)->setText("something else");
      view.hide();
      view.show();
      QCOMPARE(nameField(view)->text(), QString("deploy-personal"));
    }
  }

  void onlySpacesAndTabsAreTrimmed() {
    struct Case {
      QString typed;
      QString trimmed;
    };
    const Case cases[] = {
        {" \tmine\u2003", "mine"},
        {"\u00a0my copy\u3000\t", "my copy"},
        {"\nmine\n", "\nmine\n"},
        {" \t\u2002", ""},
    };
    PersonalCopyView view(*model, listed(paths.deploy));
    view.show();
    for (const Case& c : cases) {
      QCOMPARE(PersonalCopyView::trimmedName(c.typed), c.trimmed);
      nameField(view)->setText(c.typed);
      QCOMPARE(createButton(view)->isEnabled(), !c.trimmed.isEmpty());
    }
  }

  void aClashQuotesTheTrimmedName() {
    PersonalCopyView view(*model, listed(paths.deploy));
    view.show();
    nameField(view)->setText(" \tdeploy  ");
    part<QCheckBox>(view, "copyCodex")->setChecked(false);
    Actions actions;
    createButton(view)->click();
    QVERIFY(!createButton(view)->isEnabled());  // one request at a time
    QCOMPARE(actions.began, QStringList{"createCopyButton"});
    QVERIFY(actions.answers.isEmpty());  // still at work
    QVERIFY(QTest::qWaitFor([&] { return errorLine(view)->isVisible(); }, patience));
    const QString taken =
        QStringLiteral("A skill named \u201cdeploy\u201d is already in your library. Choose a different name.");
    QCOMPARE(errorLine(view)->text(), taken);
    QCOMPARE(actions.answers, QStringList{taken});
    QVERIFY(view.isVisible());
    QVERIFY(createButton(view)->isEnabled());
    QCOMPARE(nameField(view)->text(), QString(" \tdeploy  "));
    QVERIFY(part<QCheckBox>(view, "copyClaude")->isChecked());
    QVERIFY(!part<QCheckBox>(view, "copyCodex")->isChecked());
    QCOMPARE(world.count("library.duplicate"), 1L);
    QCoreApplication::processEvents();
    shot(view, "PersonalCopyTest", "name-taken");
  }

  void skillsTheHostMustNotSeeStayHere() {
    const std::string id = paths.deploy.string();
    const auto kept = model->hostRecords().at(id);
    struct Case {
      bool recorded;
      QString text;
    };
    const Case cases[] = {
        {true, QStringLiteral("Group skills are copied from their group\u2019s page: open the group, then choose "
                              "Review Personal Copy.")},
        {false, QStringLiteral("This skill isn\u2019t in the library any more. Refresh and try again.")},
    };
    for (const Case& c : cases) {
      model->hostRecords().erase(id);
      if (c.recorded) {
        auto group = kept;
        group.managed = "collection";
        model->hostRecords().emplace(id, group);
      }
      PersonalCopyView view(*model, listed(paths.deploy));
      view.show();
      Actions actions;
      createButton(view)->click();
      QVERIFY(errorLine(view)->isVisible());
      QCOMPARE(errorLine(view)->text(), c.text);
      QCOMPARE(actions.answers, QStringList{c.text});
      QVERIFY(createButton(view)->isEnabled());
      QVERIFY(view.isVisible());
    }
    model->hostRecords().insert_or_assign(id, kept);
    QCoreApplication::processEvents();
    QCOMPARE(world.count("library.duplicate"), 0L);
  }

  // The host hears the agents switched on, Claude first; it refuses a copy
  // that no agent would see, and the sheet keeps that refusal in red.
  void theCopyGoesToTheChosenAgentsAndIsSelected() {
    struct Case {
      QString name;
      bool claude;
      bool codex;
      std::vector<std::string> sent;
      const char* folder;  // none: refused
      std::set<std::string> agents;
    };
    const Case cases[] = {
        {"Deploy Mine", true, true, {"claude", "codex"}, "deploy-mine", {"Claude", "Codex"}},
        {" deploy-codex\t", false, true, {"codex"}, "deploy-codex", {"Codex"}},
        {"deploy-quiet", false, false, {}, nullptr, {}},
    };
    for (const Case& c : cases) {
      QVERIFY(world.settle());
      world.relay->clear();
      const std::string before = model->selection().value_or("");
      PersonalCopyView view(*model, listed(paths.deploy));
      bool finished = false;
      connect(&view, &QDialog::finished, this, [&] { finished = true; });
      view.show();
      nameField(view)->setText(c.name);
      part<QCheckBox>(view, "copyClaude")->setChecked(c.claude);
      part<QCheckBox>(view, "copyCodex")->setChecked(c.codex);
      Actions actions;
      QTest::keyClick(nameField(view), Qt::Key_Return);
      QCOMPARE(actions.began, QStringList{"createCopyButton"});
      QVERIFY(QTest::qWaitFor([&] { return finished || errorLine(view)->isVisible(); }, patience));
      QCOMPARE(actions.answers, QStringList{c.folder ? QString() : errorLine(view)->text()});

      std::vector<ruroz::JSONValue> agents;
      for (const auto& [method, params] : world.relay->requests())
        if (method == "library.duplicate") agents.push_back(params["agents"]);
      QCOMPARE(agents.size(), std::size_t(1));
      ruroz::JSONValue::Array expected;
      for (const auto& agent : c.sent) expected.emplace_back(agent);
      QVERIFY(agents.front() == ruroz::JSONValue(expected));

      if (!c.folder) {
        QVERIFY(!finished);
        QCOMPARE(errorLine(view)->text(),
                 QStringLiteral("Zevaved couldn\u2019t use those files or settings, so nothing was changed. Check the "
                                "folder and try again."));
        QVERIFY(createButton(view)->isEnabled());
        QCOMPARE(nameField(view)->text(), c.name);
        QVERIFY(!fs::exists(world.userSkills() / "deploy-quiet"));
        QCOMPARE(model->selection().value_or(""), before);
        continue;
      }
      QVERIFY2(finished, qPrintable(errorLine(view)->text()));
      QCOMPARE(view.result(), int(QDialog::Accepted));
      const std::string id = (world.userSkills() / c.folder / "SKILL.md").string();
      QVERIFY2(QTest::qWaitFor([&] { return model->selection() == id; }, patience),
               model->selection().value_or("none").c_str());
      QVERIFY(world.settle());
      const auto copy = model->selected();
      QVERIFY(copy);
      QCOMPARE(copy->id(), id);
      QCOMPARE(copy->agents, c.agents);
    }
  }

  // The window deletes a sheet when it closes; a copy already under way
  // still ends with the library listed and the copy selected.
  void aCopyUnderWayOutlivesTheSheet() {
    auto* view = new PersonalCopyView(*model, listed(paths.deploy));
    view->show();
    nameField(*view)->setText("deploy-closed");
    QTest::keyClick(nameField(*view), Qt::Key_Return);
    delete view;
    const std::string id = (world.userSkills() / "deploy-closed" / "SKILL.md").string();
    QVERIFY2(QTest::qWaitFor([&] { return model->selection() == id; }, patience),
             model->selection().value_or("none").c_str());
    QCOMPARE(world.count("library.duplicate"), 1L);
  }

  void escapeCancels() {
    PersonalCopyView view(*model, listed(paths.deploy));
    view.show();
    QTest::keyClick(nameField(view), Qt::Key_Escape);
    QVERIFY(!view.isVisible());
    QCOMPARE(view.result(), int(QDialog::Rejected));
    QCoreApplication::processEvents();
    QCOMPARE(world.count("library.duplicate"), 0L);
  }
};

RUROZ_TEST(PersonalCopyTest)
#include "personal_copy_test.moc"

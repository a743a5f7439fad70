// The collection input sheet: its three forms with their first values and
// rows, the completeness rules of each, the parent folder from the folder
// chooser, the shared agents folder, and the buttons while the session works;
// on a session without a host fed with state.
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

#include "group_fixture.h"
#include "group_view_helpers.h"
#include "pages/collection_input_view.h"
#include "qtest_main.h"
#include "screenshot.h"
#include "scripted_prompts.h"
#include "view_parts.h"

using namespace group_fixture;
using Input = ruroz::CollectionSessionAdapter::Input;
using InputKind = Input::Kind;

using group_helpers::adapterOutline;
using view_parts::part;

namespace {

// A signed-in session without a host with the collection selected, placed
// here with two skills and two retained releases; a sheet of one form over it.
struct Sheet {
  QTemporaryDir dir;
  fs::path home = fs::path(dir.path().toStdString()) / "home";
  std::shared_ptr<ruroz_test::ScriptedPrompts> prompts = std::make_shared<ruroz_test::ScriptedPrompts>();
  std::unique_ptr<LibraryModel> model = group_fixture::model(dir.path().toStdString(), prompts);
  std::unique_ptr<PersonalSyncSession> session = hostlessSession(home);
  std::unique_ptr<CollectionSessionAdapter> adapter = std::make_unique<CollectionSessionAdapter>(*session);
  std::unique_ptr<CollectionInputView> view;

  explicit Sheet(InputKind kind, GroupCollectionKey at = key()) {
    session->setGroups({group()});
    session->setGroupCollections({directoryCollection(key())});
    session->setGroupStatus(groupStatus({placed(key(), {"writer", "tone"})}));
    GroupRelease first = release(key(), kRelease, {ReviewedSkill{}});
    first.sequence = 1;
    GroupRelease second = release(key(), kOtherRelease, {ReviewedSkill{}});
    second.sequence = 2;
    session->setGroupReleases({first, second});
    session->setSelectedCollection(key());
    view =
        std::make_unique<CollectionInputView>(*adapter, Input{kind, std::move(at), session->groupGeneration()}, *model);
    view->show();
  }
  QPushButton* reviewButton() const { return part<QPushButton>(*view, "reviewExactFiles"); }
  QStringList rows(const char* picker) const {
    QStringList out;
    auto* box = part<QComboBox>(*view, picker);
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
  }
};

}  // namespace

class CollectionInputTest : public QObject {
  Q_OBJECT

 private slots:
  // The installation form starts with no parent, the folder "collection"
  // and both agents; the rows of the agents picker in order.
  void installationStarts() {
    Sheet sheet(InputKind::installation);
    const CollectionInputView& view = *sheet.view;
    QCOMPARE(part<QLabel>(view, "parentPath")->text(), QString("No parent chosen"));
    QCOMPARE(part<QLineEdit>(view, "folderName")->text(), QString("collection"));
    QCOMPARE(sheet.rows("agentsPicker"), QStringList({"Claude and Codex", "Claude only", "Codex only"}));
    QCOMPARE(part<QComboBox>(view, "agentsPicker")->currentData().toString(), QString("both"));
    QCOMPARE(view.agents(), std::vector<std::string>({"claude", "codex"}));
    part<QComboBox>(view, "agentsPicker")->setCurrentIndex(1);
    QCOMPARE(view.agents(), std::vector<std::string>({"claude"}));
    QVERIFY(!view.validInputs());
    QVERIFY(!sheet.reviewButton()->isEnabled());
    shot(*sheet.view, "CollectionInputTest", "installation");
  }

  // A parent from the folder chooser (without folder creation) and a folder
  // name that is one plain path component, taken as typed.
  void installationValidity_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("complete");
    QTest::newRow("initial name") << "collection" << true;
    QTest::newRow("spaces pass") << "   " << true;
    QTest::newRow("name with spaces") << "team tools" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
  }
  void installationValidity() {
    QFETCH(QString, folder);
    QFETCH(bool, complete);
    if (adapterOutline()) QSKIP("the collection adapter does not answer for inputs yet");
    Sheet sheet(InputKind::installation);
    const fs::path parent = sheet.home / "parent";
    sheet.prompts->folders.push_back(parent);
    QTest::mouseClick(part<QPushButton>(*sheet.view, "chooseParent"), Qt::LeftButton);
    QCOMPARE(sheet.prompts->folderRequests.size(), std::size_t(1));
    QVERIFY(!sheet.prompts->folderRequests[0].canCreate);
    QCOMPARE(part<QLabel>(*sheet.view, "parentPath")->text(), QString::fromStdString(parent.string()));
    // The chooser's answer is told, once the sheet has settled.
    const auto told = [&] { return QAccessible::queryAccessibleInterface(part<QLabel>(*sheet.view, "parentPath")); };
    QTRY_COMPARE(told()->role(), QAccessible::Notification);
    QCOMPARE(told()->text(QAccessible::Name), QString::fromStdString(parent.string()));
    part<QLineEdit>(*sheet.view, "folderName")->setText(folder);
    QCOMPARE(sheet.view->validInputs(), complete);
    QCOMPARE(sheet.reviewButton()->isEnabled(), complete);
    // Return with incomplete fields does nothing.
    if (!complete) {
      QTest::keyClick(sheet.view.get(), Qt::Key_Return);
      QVERIFY(sheet.view->isVisible());
    }
  }

  // A folder chosen after the session moved to another collection is
  // ignored; a cancelled chooser keeps the parent.
  void parentIgnoredWhenStale() {
    if (adapterOutline()) QSKIP("the collection adapter does not answer for inputs yet");
    Sheet sheet(InputKind::installation);
    sheet.prompts->folders.push_back(std::nullopt);
    QTest::mouseClick(part<QPushButton>(*sheet.view, "chooseParent"), Qt::LeftButton);
    QCOMPARE(part<QLabel>(*sheet.view, "parentPath")->text(), QString("No parent chosen"));
    sheet.session->setGroupGeneration("AAAAAAAA-0000-4000-8000-000000000003");
    sheet.prompts->folders.push_back(sheet.home);
    QTest::mouseClick(part<QPushButton>(*sheet.view, "chooseParent"), Qt::LeftButton);
    QCOMPARE(part<QLabel>(*sheet.view, "parentPath")->text(), QString("No parent chosen"));
    QVERIFY(!sheet.reviewButton()->isEnabled());
  }

  // The copy form offers the collection's placed skills and needs a skill
  // and a name already in folder-name form.
  void copyValidity_data() {
    QTest::addColumn<bool>("skill");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("complete");
    QTest::newRow("slug") << true << "tone-guide" << true;
    QTest::newRow("digits") << true << "tone2" << true;
    QTest::newRow("no skill") << false << "tone-guide" << false;
    QTest::newRow("empty name") << true << "" << false;
    QTest::newRow("upper case") << true << "Tone" << false;
    QTest::newRow("space") << true << "tone guide" << false;
    QTest::newRow("leading hyphen") << true << "-tone" << false;
    QTest::newRow("trailing hyphen") << true << "tone-" << false;
    QTest::newRow("double hyphen") << true << "tone--guide" << false;
  }
  void copyValidity() {
    QFETCH(bool, skill);
    QFETCH(QString, name);
    QFETCH(bool, complete);
    Sheet sheet(InputKind::copy);
    QCOMPARE(sheet.rows("skillPicker"), QStringList({"Choose a skill", "writer", "tone"}));
    if (skill) part<QComboBox>(*sheet.view, "skillPicker")->setCurrentIndex(2);
    part<QLineEdit>(*sheet.view, "personalName")->setText(name);
    QCOMPARE(sheet.view->validInputs(), complete);
    if (!adapterOutline()) QCOMPARE(sheet.reviewButton()->isEnabled(), complete);
  }

  // A collection with no local record offers only the first row; a skill
  // chosen stays chosen while the session's lists change.
  void copyRows() {
    Sheet sheet(InputKind::copy, group_fixture::key(kGroup, kOtherCollection));
    QCOMPARE(sheet.rows("skillPicker"), QStringList({"Choose a skill"}));

    Sheet placedHere(InputKind::copy);
    part<QComboBox>(*placedHere.view, "skillPicker")->setCurrentIndex(1);
    placedHere.session->setGroupStatus(groupStatus({placed(key(), {"writer", "tone", "lint"})}));
    QCOMPARE(part<QComboBox>(*placedHere.view, "skillPicker")->currentText(), QString("writer"));
    shot(*placedHere.view, "CollectionInputTest", "copy");
  }

  // Two different releases, each row numbered with its time and id.
  void comparisonValidity_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<bool>("complete");
    QTest::newRow("two releases") << 1 << 2 << true;
    QTest::newRow("reversed") << 2 << 1 << true;
    QTest::newRow("the same twice") << 1 << 1 << false;
    QTest::newRow("one chosen") << 1 << 0 << false;
    QTest::newRow("none chosen") << 0 << 0 << false;
  }
  void comparisonValidity() {
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(bool, complete);
    Sheet sheet(InputKind::comparison);
    const QString row = QString("#1 \u00b7 2026-12-01T10:00:00Z \u00b7 ") + kRelease;
    QCOMPARE(sheet.rows("firstRelease").mid(0, 2), QStringList({"Choose an exact release", row}));
    QCOMPARE(sheet.rows("secondRelease").size(), 3);
    part<QComboBox>(*sheet.view, "firstRelease")->setCurrentIndex(first);
    part<QComboBox>(*sheet.view, "secondRelease")->setCurrentIndex(second);
    QCOMPARE(sheet.view->validInputs(), complete);
    if (!adapterOutline()) QCOMPARE(sheet.reviewButton()->isEnabled(), complete);
  }

  // While the session works: the comparison shows its loading line, both
  // buttons are disabled, and Escape leaves the sheet open; the session's
  // message shows above the buttons.
  void whileBusy() {
    Sheet sheet(InputKind::comparison);
    CollectionInputView& view = *sheet.view;
    QVERIFY(!part(view, "loadingReleases")->isVisibleTo(&view));
    QVERIFY(!part(view, "inputMessage")->isVisibleTo(&view));
    holdBusy(*sheet.session);
    QVERIFY(part(view, "loadingReleases")->isVisibleTo(&view));
    QCOMPARE(part<QLabel>(view, "loadingReleasesText")->text(), QString("Loading retained releases\u2026"));
    QVERIFY(!part<QPushButton>(view, "cancelInput")->isEnabled());
    QVERIFY(!sheet.reviewButton()->isEnabled());
    QTest::keyClick(&view, Qt::Key_Escape);
    QTest::qWait(300);
    QVERIFY(view.isVisible());
    sheet.session->setMessage("The releases could not be loaded.");
    QCOMPARE(part<QLabel>(view, "inputMessage")->text(), QString("The releases could not be loaded."));
    QVERIFY(part(view, "inputMessage")->isVisibleTo(&view));
    shot(view, "CollectionInputTest", "comparison-busy");
    release(*sheet.session);
    QVERIFY(part<QPushButton>(view, "cancelInput")->isEnabled());
    QTest::keyClick(&view, Qt::Key_Escape);
    QTRY_VERIFY(!view.isVisible());
  }

  // "Codex only" cannot be chosen while the Claude skills folder and the
  // shared agents folder are one, linked either way.
  void sharedAgentsFolder_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("shared");
    QTest::newRow("neither exists") << "none" << false;
    QTest::newRow("two folders") << "separate" << false;
    QTest::newRow("claude links to agents") << "claude-link" << true;
    QTest::newRow("agents links to claude") << "agents-link" << true;
  }
  void sharedAgentsFolder() {
    QFETCH(QString, layout);
    QFETCH(bool, shared);
    QTemporaryDir dir;
    const fs::path home = fs::path(dir.path().toStdString()) / "home";
    const fs::path claude = home / ".claude/skills";
    const fs::path agents = home / ".agents/skills";
    if (layout == "separate") {
      fs::create_directories(claude);
      fs::create_directories(agents);
    } else if (layout == "claude-link") {
      fs::create_directories(agents);
      fs::create_directories(claude.parent_path());
      fs::create_directory_symlink("../.agents/skills", claude);
    } else if (layout == "agents-link") {
      fs::create_directories(claude);
      fs::create_directories(agents.parent_path());
      fs::create_directory_symlink(claude, agents);
    }
    auto session = hostlessSession(home);
    CollectionSessionAdapter adapter(*session);
    CollectionInputView view(adapter, Input{InputKind::installation, key(), session->groupGeneration()});
    QCOMPARE(view.claudeSharesCodexFolder(), shared);
    auto* rows = qobject_cast<QStandardItemModel*>(part<QComboBox>(view, "agentsPicker")->model());
    QVERIFY(rows);
    QCOMPARE(rows->item(2)->isEnabled(), !shared);
    QVERIFY(rows->item(0)->isEnabled() && rows->item(1)->isEnabled());
  }
};

RUROZ_TEST(CollectionInputTest)
#include "input_sheet_test.moc"

// The enrolment and destination sheets over this computer's real host signed
// in to the cloud stand-in: what each proposes when it opens, what "Review
// Files" asks the host for after the sheet has closed, and that cancelling
// asks nothing. Display-only cases run over a session without a host.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "account_fixture.h"
#include "account_view_helpers.h"
#include "destination_selection.h"
#include "enrollment_selection.h"
#include "qtest_main.h"
#include "ruroz_skill_core/qt_text.h"
#include "screenshot.h"

using account_fixture::patience;
using account_helpers::button;
using ruroz::DestinationSelection;
using ruroz::EnrollmentSelection;
using ruroz::JSONValue;
using ruroz::PersonalSyncSession;
using ruroz::qtext;
using ruroz::SyncMetadata;
using ruroz::SyncPendingOperation;
using ruroz::TrackedSource;
namespace fs = std::filesystem;

namespace {

QString fieldText(const QWidget& sheet, const char* name) {
  if (auto* label = sheet.findChild<QLabel*>(name)) return label->text();
  if (auto* field = sheet.findChild<QLineEdit*>(name)) return field->text();
  return QStringLiteral("<no %1>").arg(name);
}

std::string show(const JSONValue& value) { return value.write().value_or("?"); }

// A sheet as the page shows it, deleted with the test.
template <class Sheet>
std::unique_ptr<Sheet> shown(std::unique_ptr<Sheet> sheet) {
  sheet->setWindowModality(Qt::WindowModal);
  sheet->open();
  return sheet;
}

TrackedSource tracked(std::optional<std::string> repository, std::optional<std::string> ref) {
  TrackedSource t;
  t.source = "github";
  t.repository = std::move(repository);
  t.ref = std::move(ref);
  return t;
}

SyncPendingOperation pendingOperation(const std::string& id, std::optional<std::string> name) {
  std::optional<SyncMetadata> metadata;
  if (name) metadata = SyncMetadata{*name, "A skill.", {}};
  return {id,
          std::nullopt,
          SyncPendingOperation::Kind::content,
          ruroz::SyncBase::creation(),
          std::move(metadata),
          std::nullopt,
          "sha256:4f1c",
          std::nullopt,
          std::nullopt,
          std::nullopt,
          {}};
}

ruroz::SyncCloudSkill describedCloudSkill(const std::string& id, const std::string& name) {
  ruroz::SyncCloudSkill skill;
  skill.skillId = id;
  skill.metadata = {name, "A skill.", {}};
  return skill;
}

}  // namespace

class SelectionSheetsTest : public QObject {
  Q_OBJECT

  account_fixture::SignedIn f;

  void start() {
    const std::string failed = f.start();
    QVERIFY2(failed.empty(), failed.c_str());
  }

  // The params of the one request of that method the session sent since the
  // relay's log was cleared; null when it sent none or several.
  JSONValue sent(const std::string& method) {
    JSONValue found;
    int n = 0;
    for (const auto& [m, params] : f.relay->requests())
      if (m == method) {
        found = params;
        ++n;
      }
    return n == 1 ? found : JSONValue();
  }

  // Clicks "Review Files" and waits for the review it starts; the sheet must
  // have closed with the session idle: a destination's before its request
  // started, an enrolment's once its request ended (it waits for the
  // review's sheet to take over).
  // With a field given, Return in it stands for the click.
  void review(QDialog& sheet, QLineEdit* returnIn = nullptr) {
    bool busyWhenClosed = true;
    const auto c = connect(&sheet, &QDialog::finished, &sheet, [&, this] { busyWhenClosed = f.session->busy(); });
    f.relay->clear();
    QVERIFY(f.act([&] {
      if (returnIn)
        QTest::keyClick(returnIn, Qt::Key_Return);
      else
        button(sheet, "reviewFiles")->click();
    }));
    disconnect(c);
    QVERIFY(!sheet.isVisible());
    QCOMPARE(sheet.result(), int(QDialog::Accepted));
    QVERIFY(!busyWhenClosed);
  }

 private slots:
  void init() { f.setUp(); }
  void cleanup() { f.tearDown(); }

  void sourceAddresses() {
    const std::pair<std::string, std::string> cases[] = {
        {"owner/name", "https://github.com/owner/name"},
        {"https://example.com/notes.git", "https://example.com/notes.git"},
        {"git+ssh://example.com/notes", "git+ssh://example.com/notes"},
        {"", ""},
    };
    for (const auto& [repository, address] : cases) {
      QCOMPARE(EnrollmentSelection::sourceAddress(repository), address);
      SyncMetadata m{"Notes", "", {}};
      m.provenance.sourceUrl = address;
      if (!address.empty()) QVERIFY2(m.validate().has_value(), address.c_str());
    }
  }

  // What the form starts with, and the request "Review Files" sends: the
  // fields as typed, the tracked revision although nothing shows it, and an
  // edit for a skill that already syncs.
  void enrolmentSendsTheFormAsTyped() {
    start();
    if (QTest::currentTestFailed()) return;
    const ruroz::Skill skill = f.writeSkill("notes", "Takes notes.");
    const std::string root = (f.sandbox.library / ".agents/skills").string();
    struct Case {
      const char* name;
      std::optional<TrackedSource> tracked;
      QString shownSource;
      QString author, license;  // typed
      JSONValue::Object provenance;
    };
    const Case cases[] = {
        {"GitHub's owner/name",
         tracked("owner/name", "v1.2"),
         "https://github.com/owner/name",
         "",
         "",
         {{"sourceUrl", "https://github.com/owner/name"}, {"upstreamRevision", "v1.2"}}},
        {"an address with a scheme",
         tracked("https://example.com/notes.git", std::nullopt),
         "https://example.com/notes.git",
         "Ada",
         "MIT",
         {{"sourceUrl", "https://example.com/notes.git"}, {"author", "Ada"}, {"license", "MIT"}}},
        {"a revision without a repository",
         tracked(std::nullopt, "abc123"),
         "",
         "",
         "",
         {{"upstreamRevision", "abc123"}}},
        {"nothing tracked, spaces typed", std::nullopt, "", "  ", " MIT ", {{"author", "  "}, {"license", " MIT "}}},
    };
    for (const Case& c : cases) {
      auto sheet = shown(std::make_unique<EnrollmentSelection>(*f.session, skill, c.tracked));
      QCOMPARE(fieldText(*sheet, "enrollTitle"), QString("Sync notes"));
      QCOMPARE(fieldText(*sheet, "sourceURL"), c.shownSource);
      QCOMPARE(fieldText(*sheet, "author"), QString());
      QCOMPARE(fieldText(*sheet, "license"), QString());
      QTest::keyClicks(sheet->findChild<QLineEdit*>("author"), c.author);
      QTest::keyClicks(sheet->findChild<QLineEdit*>("license"), c.license);
      if (c.tracked && c.tracked->repository && c.tracked->ref) shot(*sheet, "SelectionSheetsTest", "enrolment");
      // "Review Files" answers Return, also from a field.
      QVERIFY(button(*sheet, "reviewFiles")->isDefault());
      review(*sheet, c.author.isEmpty() ? nullptr : sheet->findChild<QLineEdit*>("license"));
      JSONValue::Object expected = c.provenance;
      expected["displayName"] = "notes";
      expected["description"] = "Takes notes.";
      expected["root"] = root;
      expected["name"] = "notes";
      const JSONValue params = sent("review.enroll");
      QVERIFY2(params == JSONValue(expected), (std::string(c.name) + ": " + show(params)).c_str());
    }

    // A skill that syncs already: its edit is reviewed.
    const std::string id = f.enrol(skill);
    QVERIFY(!id.empty());
    const std::string refreshed = f.refresh();
    QVERIFY2(refreshed.empty(), refreshed.c_str());
    auto sheet = shown(std::make_unique<EnrollmentSelection>(*f.session, skill, std::nullopt));
    review(*sheet);
    QCOMPARE(f.count("review.enroll"), 0);
    QVERIFY(sent("review.edit") ==
            JSONValue::object({{"skillId", id}, {"displayName", "notes"}, {"description", "Takes notes."}}));
  }

  void cancellingEitherSheetSendsNothing() {
    start();
    if (QTest::currentTestFailed()) return;
    const ruroz::Skill skill = f.writeSkill("notes", "Takes notes.");
    struct Case {
      const char* name;
      std::function<std::unique_ptr<QDialog>()> make;
      std::function<void(QDialog&)> close;
    };
    const auto enrolment = [&] {
      return std::unique_ptr<QDialog>(new EnrollmentSelection(*f.session, skill, tracked("owner/name", "v1")));
    };
    const auto destination = [&] {
      return std::unique_ptr<QDialog>(new DestinationSelection(*f.session, pendingOperation("op-1", "Notes")));
    };
    const auto cancel = [](QDialog& s) { button(s, "cancelButton")->click(); };
    const auto escape = [](QDialog& s) { QTest::keyClick(&s, Qt::Key_Escape); };
    const Case cases[] = {
        {"enrolment, Cancel", enrolment, cancel},
        {"enrolment, Escape", enrolment, escape},
        {"destination, Cancel", destination, cancel},
        {"destination, Escape", destination, escape},
    };
    for (const Case& c : cases) {
      auto sheet = shown(c.make());
      QVERIFY(QTest::qWaitForWindowExposed(sheet.get()));
      f.relay->clear();
      c.close(*sheet);
      QTRY_VERIFY2_WITH_TIMEOUT(!sheet->isVisible(), c.name, patience);
      QCOMPARE(sheet->result(), int(QDialog::Rejected));
      QVERIFY2(!f.session->busy(), c.name);
      QTest::qWait(100);
      QVERIFY2(f.relay->methods().empty(), c.name);
    }
  }

  // The folder each sheet proposes, and what the host is asked for: a cloud
  // skill new here goes into the shared folder under its slug, one already
  // bound here is proposed where it is, and a preserved change's copy gets
  // "-copy".
  void destinationDefaultsReachTheHost() {
    start();
    if (QTest::currentTestFailed()) return;
    const fs::path otherLibrary = f.sandbox.root / "library-b";
    ruroz::EngineClient* other = f.otherDevice(otherLibrary);
    QVERIFY(other);
    const std::string mine = account_fixture::SignedIn::enrolOn(
        *other, account_fixture::SignedIn::writeSkillIn(otherLibrary, "notes", "Takes notes."),
        SyncMetadata{"My Notes", "Takes notes.", {}});
    QVERIFY(!mine.empty());
    // Bound here in another root, under a folder name of its own.
    const fs::path claude = f.sandbox.library / ".claude/skills";
    account_fixture::SignedIn::write(claude / "notebook/SKILL.md",
                                     "---\nname: notebook\ndescription: Keeps notes.\n---\nBody.\n");
    ruroz::Skill notebook;
    notebook.file = claude / "notebook/SKILL.md";
    notebook.name = "notebook";
    notebook.summary = "Keeps notes.";
    const std::string bound =
        account_fixture::SignedIn::enrolOn(*f.host, notebook, SyncMetadata{"Field Notes", "Keeps notes.", {}});
    QVERIFY(!bound.empty());
    QVERIFY(f.host->call("sync.once", JSONValue::object()));
    const std::string refreshed = f.refresh();
    QVERIFY2(refreshed.empty(), refreshed.c_str());
    QVERIFY(f.cloudSkill(mine) && f.cloudSkill(bound));
    const std::string shared = (f.sandbox.library / ".agents/skills").string();

    struct Case {
      const char* name;
      std::function<std::unique_ptr<DestinationSelection>()> make;
      const char* title;
      std::string parent, folder;
      const char* method;
      JSONValue::Object params;  // beside root and name
    };
    const Case cases[] = {
        {"a cloud skill new here",
         [&] { return std::make_unique<DestinationSelection>(*f.session, *f.cloudSkill(mine)); },
         DestinationSelection::kInstallTitle,
         shared,
         "my-notes",
         "review.install",
         {{"skillId", mine}}},
        {"a cloud skill bound here",
         [&] { return std::make_unique<DestinationSelection>(*f.session, *f.cloudSkill(bound)); },
         DestinationSelection::kInstallTitle,
         claude.string(),
         "notebook",
         "review.install",
         {{"skillId", bound}}},
        {"a preserved change",
         [&] { return std::make_unique<DestinationSelection>(*f.session, pendingOperation("op-1", "Release Notes")); },
         DestinationSelection::kCopyTitle,
         shared,
         "release-notes-copy",
         "review.recoveryCopy",
         {{"operationId", "op-1"}, {"displayName", "Release Notes"}, {"description", "A skill."}}},
    };
    for (const Case& c : cases) {
      auto sheet = shown(c.make());
      QCOMPARE(fieldText(*sheet, "destinationTitle"), qtext(c.title));
      QCOMPARE(fieldText(*sheet, "newFolder"), qtext(c.folder));
      QCOMPARE(sheet->findChild<QComboBox*>("libraryFolder")->currentData().toString(), qtext(c.parent));
      QCOMPARE(fieldText(*sheet, "destinationPath"), qtext(c.parent + "/" + c.folder));
      QVERIFY2(button(*sheet, "reviewFiles")->isEnabled(), c.name);
      shot(*sheet, "SelectionSheetsTest", QString("destination-") + c.name);
      review(*sheet);
      JSONValue::Object expected = c.params;
      expected["root"] = c.parent;
      expected["name"] = c.folder;
      const JSONValue params = sent(c.method);
      QVERIFY2(params == JSONValue(expected), (std::string(c.name) + ": " + show(params)).c_str());
    }

    // A change without metadata has nothing to name a copy by: the sheet
    // proposes a name, and closing it asks nothing.
    auto sheet = shown(std::make_unique<DestinationSelection>(*f.session, pendingOperation("op-2", std::nullopt)));
    QCOMPARE(fieldText(*sheet, "newFolder"), QString("personal-copy-copy"));
    f.relay->clear();
    button(*sheet, "reviewFiles")->click();
    QVERIFY(!sheet->isVisible());
    QVERIFY(!f.session->busy());
    QTest::qWait(100);
    QVERIFY(f.relay->methods().empty());
  }

  // "Review Files" waits for an acceptable folder name; an accepted name
  // reaches the host exactly as typed.
  void folderNamesEnableTheReview() {
    const std::tuple<std::string, std::string, bool> rules[] = {
        {"/home/a/.agents/skills", "notes", true},
        {"/home/a/.agents/skills", "...", true},
        {"/home/a/.agents/skills", "a b", true},
        {"/home/a/.agents/skills", "", false},
        {"/home/a/.agents/skills", ".", false},
        {"/home/a/.agents/skills", "..", false},
        {"/home/a/.agents/skills", "a/b", false},
        {"/home/a/.agents/skills", "/", false},
        {"", "notes", false},
    };
    for (const auto& [parent, folder, accepted] : rules)
      QVERIFY2(DestinationSelection::acceptable(parent, folder) == accepted, (parent + " | " + folder).c_str());

    start();
    if (QTest::currentTestFailed()) return;
    const std::string shared = (f.sandbox.library / ".agents/skills").string();
    for (const auto& [parent, folder, accepted] : rules) {
      if (parent.empty()) continue;
      auto sheet = shown(std::make_unique<DestinationSelection>(*f.session, pendingOperation("op-1", "Notes")));
      auto* field = sheet->findChild<QLineEdit*>("newFolder");
      field->clear();
      QTest::keyClicks(field, qtext(folder));
      QCOMPARE(fieldText(*sheet, "destinationPath"), qtext(shared + "/" + folder));
      QVERIFY2(button(*sheet, "reviewFiles")->isEnabled() == accepted, folder.c_str());
      if (!accepted) {
        f.relay->clear();
        QTest::keyClick(field, Qt::Key_Return);
        button(*sheet, "reviewFiles")->click();
        QVERIFY2(sheet->isVisible(), folder.c_str());
        QVERIFY2(f.relay->methods().empty(), folder.c_str());
        continue;
      }
      review(*sheet);
      const JSONValue params = sent("review.recoveryCopy");
      QVERIFY2(params["root"] == JSONValue(shared) && params["name"] == JSONValue(folder), show(params).c_str());
    }
  }

  // The picker's choices, a proposed folder outside them, and picking one.
  void thePickerOffersTheUnmanagedRoots() {
    auto session = session_tasks::session(nullptr, f.sandbox.library);
    const ruroz::Library& library = session->library();
    QStringList roots;
    for (const ruroz::LibraryRoot& root : library.roots())
      if (!root.managed) roots << qtext(root.url.string());
    QCOMPARE(roots.size(), 3);

    const std::string elsewhere = (f.sandbox.root / "projects/tools/notes").string();
    std::vector<ruroz::SyncSkillState> states;
    states.emplace_back("c-elsewhere", ruroz::SkillIdentity{.id = "l1", .path = elsewhere}, true,
                        ruroz::SyncBase::creation());
    states.emplace_back("c-unbound", std::nullopt, true, ruroz::SyncBase::creation());
    session->setStatus(ruroz::SyncEngineStatus::presenting(std::nullopt, false, false, std::move(states), {}, {}, {},
                                                           std::nullopt, std::nullopt, std::nullopt));
    struct Case {
      const char* id;
      std::string parent, folder;
      int index;
    };
    const std::string shared = (library.home() / ".agents/skills").string();
    const Case cases[] = {
        {"c-elsewhere", fs::path(elsewhere).parent_path().string(), "notes", -1},
        {"c-unbound", shared, "field-notes", 0},
        {"c-unknown", shared, "field-notes", 0},
    };
    for (const Case& c : cases) {
      auto sheet = shown(std::make_unique<DestinationSelection>(*session, describedCloudSkill(c.id, "Field Notes")));
      auto* picker = sheet->findChild<QComboBox*>("libraryFolder");
      QStringList items;
      for (int i = 0; i < picker->count(); ++i) items << picker->itemText(i);
      QCOMPARE(items, roots);
      QCOMPARE(picker->currentIndex(), c.index);
      QCOMPARE(fieldText(*sheet, "newFolder"), qtext(c.folder));
      QCOMPARE(fieldText(*sheet, "destinationPath"), qtext(c.parent + "/" + c.folder));
      QVERIFY(button(*sheet, "reviewFiles")->isEnabled());
      QVERIFY(!button(*sheet, "reviewFiles")->isDefault());
    }

    // Picking a root moves the destination there; the name stays.
    auto sheet =
        shown(std::make_unique<DestinationSelection>(*session, describedCloudSkill("c-elsewhere", "Field Notes")));
    auto* picker = sheet->findChild<QComboBox*>("libraryFolder");
    picker->setFocus();
    QTest::keyClick(picker, Qt::Key_Down);
    QCOMPARE(picker->currentIndex(), 0);
    QCOMPARE(fieldText(*sheet, "destinationPath"), roots[0] + "/notes");
  }
};

RUROZ_TEST(SelectionSheetsTest)
#include "selection_sheets_test.moc"

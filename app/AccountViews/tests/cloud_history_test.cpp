// The history sheet over the session of a real host signed in to the cloud
// stand-in, one record a page: a skill synced here, installed on another
// computer and edited on both, so that it has an earlier revision, a current
// one and a preserved candidate with its open conflict. The sheet pages
// through them, previews each, and sends a change only when its question is
// answered with the action. The labels are checked on a session without a
// host, its lists set directly.
#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>

#include "account_fixture.h"
#include "brand.h"
#include "bundle_inspector.h"
#include "cloud_history_view.h"
#include "qtest_main.h"
#include "screenshot.h"
#include "scripted_prompts.h"
#include "session_tasks.h"
#include "sync_status_box.h"
#include "view_parts.h"

using account_fixture::patience;
using ruroz::BundleInspector;
using ruroz::CloudHistoryView;
using ruroz::PersonalSyncSession;
using ruroz::SyncConflict;
using ruroz::SyncRevision;
using ruroz_test::ScriptedPrompts;
using zevaved_testsupport::Fault;
namespace fs = std::filesystem;

using view_parts::part;

namespace {

constexpr auto kHistoryClass = "CloudHistoryTest";

QLabel* label(const QWidget& view, const char* name) { return part<QLabel>(view, name); }

// The revisions' buttons, in the list's order.
std::vector<QPushButton*> revisionButtons(const QWidget& view) {
  std::vector<QPushButton*> out;
  for (auto* button : part<QWidget>(view, "revisionList")->findChildren<QPushButton*>("revisionButton"))
    out.push_back(button);
  return out;
}
QPushButton* revisionButton(const QWidget& view, const std::string& id) {
  for (auto* button : revisionButtons(view))
    if (button->property("revisionId").toString().toStdString() == id) return button;
  qFatal("no button for revision %s", id.c_str());
}

QWidget* conflictRow(const QWidget& view, const std::string& conflictID) {
  for (auto* row : view.findChildren<QWidget*>("conflictRow"))
    if (row->property("conflictId").toString().toStdString() == conflictID) return row;
  qFatal("no row for conflict %s", conflictID.c_str());
}

// Saves what the sheet shows once the rows it just made are laid out.
void historySnap(QWidget& view, const char* name) {
  QTest::qWait(50);
  shot(view, kHistoryClass, name);
}

bool previewShown(const QWidget& view) {
  return part<QStackedWidget>(view, "historyPane")->currentWidget()->objectName() == "historyPreview";
}

}  // namespace

class CloudHistoryTest : public QObject {
  Q_OBJECT

  account_fixture::SignedIn world;

  // The skill with three revisions (the first, this computer's edit and the
  // other computer's kept candidate) and one open conflict; its id, or empty.
  std::string competingEdits() {
    const ruroz::Skill skill = world.writeSkill("notes", "Kept in sync.", {{"run.sh", "echo one\n", true}});
    const std::string skillID = world.enrol(skill);
    if (skillID.empty()) return "";

    const fs::path libraryB = world.sandbox.root / "library-b";
    ruroz::EngineClient* other = world.otherDevice(libraryB);
    if (!other || !other->call("sync.once", ruroz::JSONValue::object())) return "";
    const fs::path rootB = libraryB / ".agents" / "skills";
    if (!other->call("roots.add", ruroz::JSONValue::object({{"path", rootB.string()}, {"create", true}}))) return "";
    auto install =
        other->review("review.install",
                      ruroz::JSONValue::object({{"root", rootB.string()}, {"skillId", skillID}, {"name", "notes"}}));
    if (!install || !other->apply(*install) || !other->call("sync.once", ruroz::JSONValue::object())) return "";

    std::ofstream(skill.file, std::ios::app) << "\nEdited here.\n";
    if (!world.host->call("sync.once", ruroz::JSONValue::object())) return "";
    std::ofstream(rootB / "notes" / "SKILL.md", std::ios::app) << "\nEdited there.\n";
    if (!other->call("sync.once", ruroz::JSONValue::object())) return "";
    return skillID;
  }

  // Space on the button, the focus on it first, as a person presses it;
  // then waits until the session's action ended.
  bool pressByKeys(QPushButton* button) {
    button->setFocus(Qt::TabFocusReason);
    return world.act([&] { QTest::keyClick(button, Qt::Key_Space); });
  }
  // Waits until the session's action started by pressing the button ended.
  bool press(QPushButton* button) {
    return world.act([&] { QTest::mouseClick(button, Qt::LeftButton); });
  }

 private slots:
  void init() { world.setUp(); }
  void cleanup() { world.tearDown(); }

  void pagesPreviewsAndConfirmedChanges() {
    const std::string started = world.start();
    QVERIFY2(started.empty(), started.c_str());
    world.cloud->set_page_size(1);
    const std::string skillID = competingEdits();
    QVERIFY(!skillID.empty());
    QVERIFY(world.refresh().empty());
    const auto skill = world.cloudSkill(skillID);
    QVERIFY(skill);
    PersonalSyncSession& s = *world.session;

    // The owner opens the history before showing the sheet; the first page
    // is held at the service meanwhile.
    world.cloud->add_fault("GET", "/api/native/v1/skills/" + skillID + "/revisions", 1, Fault::hold());
    s.openHistory(*skill);
    ScriptedPrompts prompts;
    CloudHistoryView view(s, prompts);
    view.resize(view.minimumSize());
    view.show();
    QTRY_COMPARE_WITH_TIMEOUT(world.cloud->held(), std::size_t{1}, patience);
    QVERIFY(label(view, "revisionsEmpty")->isVisible());
    QCOMPARE(label(view, "revisionsEmpty")->text(), QString(CloudHistoryView::kLoading));
    QVERIFY(revisionButtons(view).empty());
    world.cloud->release();
    QTRY_VERIFY_WITH_TIMEOUT(!s.busy(), patience);
    QVERIFY2(!s.message(), s.message().value_or("").c_str());

    // Pages until the last one, where the button goes.
    auto* loadEarlier = part<QPushButton>(view, "loadEarlier");
    struct Page {
      std::size_t revisions;
      bool more;
    };
    for (const Page page : {Page{1, true}, Page{2, true}, Page{3, false}}) {
      if (page.revisions > 1) QVERIFY(press(loadEarlier));
      QCOMPARE(revisionButtons(view).size(), page.revisions);
      QCOMPARE(loadEarlier->isVisible(), page.more);
      QVERIFY(!label(view, "revisionsEmpty")->isVisible());
      if (page.revisions == 1) historySnap(view, "first-page");
    }
    // Tab goes from Done to the first version, through no unnamed stop.
    QVERIFY(QTest::qWaitForWindowActive(&view));
    part<QPushButton>(view, "doneButton")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QString("revisionButton"));

    QCOMPARE(s.unresolvedConflicts().size(), std::size_t{1});
    const SyncConflict conflict = s.unresolvedConflicts().front();
    const std::string earliest = s.revisions().front().revisionId;
    const std::string current = skill->currentRevisionId;
    const std::string candidate = conflict.candidateRevisionId;
    QVERIFY(earliest != current && earliest != candidate && current != candidate);
    // A second open conflict whose candidate is the earliest revision, so
    // that a preview can enable one row and not another.
    SyncConflict other = conflict;
    other.conflictId = "c2c2c2c2-0000-4000-8000-000000000002";
    other.candidateRevisionId = earliest;
    s.setConflicts({conflict, other});

    // Before any preview: the choose-a-version panel, no change possible.
    QVERIFY(!previewShown(view));
    QVERIFY(part<QWidget>(view, "chooseVersion")->isVisible());
    for (const std::string& id : {conflict.conflictId, other.conflictId}) {
      QVERIFY(!part<QPushButton>(*conflictRow(view, id), "useCandidate")->isEnabled());
      QVERIFY(!part<QPushButton>(*conflictRow(view, id), "keepCurrent")->isEnabled());
    }
    QCOMPARE(part<QLabel>(*conflictRow(view, conflict.conflictId), "candidateTitle")->text(),
             QString("Preserved candidate ") + QString::fromStdString(candidate.substr(0, 8)));
    // The service's moment in the locale's words, not its raw stamp.
    const QDateTime retained = QDateTime::fromString(QString::fromStdString(conflict.retainUntil), Qt::ISODate);
    QVERIFY(retained.isValid() && conflict.retainUntil.find('T') != std::string::npos);
    QCOMPARE(part<QLabel>(*conflictRow(view, conflict.conflictId), "retainUntil")->text(),
             QString("Retained until ") + ruroz::SyncStatusBox::localMoment(retained));
    historySnap(view, "list-before-preview");

    // A preview the service fails shows why, in orange, and shows no files.
    world.cloud->add_fault("GET", "/api/native/v1/skills/" + skillID + "/revisions/" + candidate, 1,
                           Fault::answer({500, "application/json", {}, R"({"error":{"code":"internal"}})"}));
    QVERIFY(pressByKeys(revisionButton(view, candidate)));
    // Turned off while it waited and told, the version keeps the focus.
    QCOMPARE(QApplication::focusWidget(), revisionButton(view, candidate));
    QVERIFY(s.message());
    // Told once the sheet settled, as a notification of the sheet's line.
    QTRY_VERIFY(label(view, "historyMessage")->isVisible());
    QCOMPARE(label(view, "historyMessage")->text(), QString::fromStdString(*s.message()));
    const auto toldAs = [&] {
      QAccessibleInterface* told = QAccessible::queryAccessibleInterface(label(view, "historyMessage"));
      return told && told->role() == QAccessible::Notification ? told->text(QAccessible::Name) : QString();
    };
    QTRY_COMPARE(toldAs(), QString::fromStdString(*s.message()));
    QCOMPARE(label(view, "historyMessage")->palette().color(QPalette::WindowText),
             ruroz::Brand::attention(view.palette()));
    QVERIFY(!previewShown(view));
    historySnap(view, "failed-preview");

    // A message of the session's own work meanwhile (a sync that meets the
    // service down) is the page's, which tells it: not the sheet's as well.
    s.setMessage(std::string("Zevaved can\u2019t reach the service right now."));
    QTest::qWait(50);
    QVERIFY(!label(view, "historyMessage")->isVisible() ||
            label(view, "historyMessage")->text() != QString::fromStdString(*s.message()));
    s.setMessage(std::nullopt);

    // Each preview enables the conflict buttons its revision allows, in the
    // one inspector, which keeps its mode.
    struct Preview {
      const std::string& revision;
      bool useFirst, useSecond, keep;
    };
    const Preview previews[] = {
        {candidate, true, false, false},
        {earliest, false, true, false},
        {current, false, false, true},
    };
    BundleInspector* inspector = nullptr;
    for (const Preview& p : previews) {
      QVERIFY(pressByKeys(revisionButton(view, p.revision)));
      const char* name = p.revision.c_str();
      QVERIFY2(!s.message(), s.message().value_or("").c_str());
      // The sheet's outcome ends after the session's operation.
      QTRY_VERIFY2(!label(view, "historyMessage")->isVisible(), name);
      QTRY_VERIFY2(previewShown(view), name);
      const auto inspectors = view.findChildren<BundleInspector*>();
      QCOMPARE(inspectors.size(), 1);
      // The focus, kept on the version's button while its files came, goes
      // on to them (the first file, or the changes once they are shown):
      // never round the sheet to Done.
      const auto onFiles = [&] {
        QWidget* focus = QApplication::focusWidget();
        return focus && inspectors.front()->isAncestorOf(focus);
      };
      QTRY_VERIFY2(onFiles(), qPrintable(QString(name) + ": " + QApplication::focusWidget()->objectName()));
      if (!inspector) QCOMPARE(QApplication::focusWidget()->objectName(), QString("fileList"));
      if (!inspector) {
        inspector = inspectors.front();
        inspector->setMode(BundleInspector::Mode::changes);
        historySnap(view, "preview");
      }
      QVERIFY2(inspectors.front() == inspector, name);
      QVERIFY2(inspector->mode() == BundleInspector::Mode::changes, name);
      QVERIFY2(inspector->bundle() == s.preview() && inspector->comparison() == s.comparison(), name);
      QVERIFY2(part<QPushButton>(view, "restoreButton")->isEnabled(), name);
      const auto enabled = [&](const std::string& id, const char* button) {
        return part<QPushButton>(*conflictRow(view, id), button)->isEnabled();
      };
      QVERIFY2(enabled(conflict.conflictId, "useCandidate") == p.useFirst, name);
      QVERIFY2(enabled(other.conflictId, "useCandidate") == p.useSecond, name);
      QVERIFY2(enabled(conflict.conflictId, "keepCurrent") == p.keep, name);
      QVERIFY2(enabled(other.conflictId, "keepCurrent") == p.keep, name);
    }

    // A change is sent once, and only when its question is answered with
    // the action; the question is asked the same either way.
    struct Change {
      const char* name;
      const std::string& preview;
      const char* button;  // in the real conflict's row, or the restore button
      const char* answer;  // empty: the alert is closed otherwise
      const char* method;
      long sent;
      const char* question;
      const char* informative;
      const char* action;
    };
    const Change changes[] = {
        {"restore cancelled", earliest, "restoreButton", "Cancel", "sync.restore", 0,
         CloudHistoryView::kRestoreQuestion, CloudHistoryView::kRestoreText, CloudHistoryView::kRestoreAction},
        {"restore closed", earliest, "restoreButton", "", "sync.restore", 0, CloudHistoryView::kRestoreQuestion,
         CloudHistoryView::kRestoreText, CloudHistoryView::kRestoreAction},
        {"restore", earliest, "restoreButton", CloudHistoryView::kRestoreAction, "sync.restore", 1,
         CloudHistoryView::kRestoreQuestion, CloudHistoryView::kRestoreText, CloudHistoryView::kRestoreAction},
        {"candidate cancelled", candidate, "useCandidate", "Cancel", "sync.resolve", 0,
         CloudHistoryView::kCandidateQuestion, "", CloudHistoryView::kCandidateAction},
        {"candidate", candidate, "useCandidate", CloudHistoryView::kCandidateAction, "sync.resolve", 1,
         CloudHistoryView::kCandidateQuestion, "", CloudHistoryView::kCandidateAction},
        {"current closed", current, "keepCurrent", "", "sync.discard", 0, CloudHistoryView::kCurrentQuestion,
         CloudHistoryView::kCurrentText, CloudHistoryView::kCurrentAction},
        {"current", current, "keepCurrent", CloudHistoryView::kCurrentAction, "sync.discard", 1,
         CloudHistoryView::kCurrentQuestion, CloudHistoryView::kCurrentText, CloudHistoryView::kCurrentAction},
    };
    for (const Change& c : changes) {
      if (s.previewRevision()->revisionId != c.preview) QVERIFY2(press(revisionButton(view, c.preview)), c.name);
      QTRY_VERIFY2(previewShown(view), c.name);
      QWidget& holder = std::string_view(c.button) == "restoreButton" ? static_cast<QWidget&>(view)
                                                                      : *conflictRow(view, conflict.conflictId);
      auto* button = part<QPushButton>(holder, c.button);
      QVERIFY2(button->isEnabled(), c.name);
      prompts.alerts.clear();
      if (*c.answer) prompts.answer(c.answer);
      world.relay->clear();
      QVERIFY2(press(button), c.name);
      QVERIFY2(world.count(c.method) == c.sent, c.name);
      QVERIFY2(prompts.alerts.size() == 1, c.name);
      const auto& alert = prompts.alerts.front();
      QVERIFY2(alert.message == c.question && alert.informative == c.informative, c.name);
      QVERIFY2(alert.buttons == (std::vector<std::string>{c.action, "Cancel"}), c.name);
      // Each change's result on the sheet's line once the service answered:
      // its success, or the service's refusal (a candidate of a version the
      // restore has since replaced).
      const std::string_view name = c.name;
      QString result = name == "restore"     ? QString::fromStdString(std::string(s.restoreQueuedText))
                       : name == "candidate" ? QString(CloudHistoryView::kCandidateUsed)
                       : name == "current"   ? QString(CloudHistoryView::kCurrentKept)
                                             : QString();
      QTRY_VERIFY_WITH_TIMEOUT(!s.busy(), patience);
      if (name != "restore" && s.message()) result = QString::fromStdString(*s.message());
      if (!result.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(label(view, "historyMessage")->text(), result, patience);
    }

    // Busy: every button but Done waits.
    s.perform([]() -> PersonalSyncSession::Task<ruroz::AppResult<void>> { co_return ruroz::succeeded; });
    for (auto* button : view.findChildren<QPushButton*>())
      if (button->isVisible())
        QVERIFY2(button->isEnabled() == (button->objectName() == "doneButton"), qPrintable(button->objectName()));
    QTRY_VERIFY_WITH_TIMEOUT(!s.busy(), patience);
    QVERIFY(revisionButtons(view).front()->isEnabled() && loadEarlier->isEnabled());

    // The owner's clearing empties the sheet in place.
    s.clearHistory();
    QTRY_VERIFY(!previewShown(view));
    QVERIFY(revisionButtons(view).empty() && view.findChildren<QWidget*>("conflictRow").isEmpty());
    QCOMPARE(label(view, "revisionsEmpty")->text(), QString(CloudHistoryView::kNoVersions));
  }

  // Labels of revisions and conflicts as the session lists them, without a
  // host: a revision's state and identifier, and the empty list.
  void labels() {
    QTemporaryDir home;
    auto s = session_tasks::session(nullptr, home.path().toStdString());
    ScriptedPrompts prompts;
    CloudHistoryView view(*s, prompts);
    QCOMPARE(label(view, "revisionsEmpty")->text(), QString(CloudHistoryView::kNoVersions));
    QVERIFY(!label(view, "revisionsEmpty")->isHidden());

    struct Case {
      std::string id, state;
      QString stateText, shortID;
    };
    const Case cases[] = {
        {"0123456789abcdef", "conflict", "Preserved candidate", "01234567"},
        {"0123456789abcdef", "accepted", "Accepted version", "01234567"},
        {"abc", "", "Accepted version", "abc"},
        {"01234567", "Conflict", "Accepted version", "01234567"},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "conflict", "Preserved candidate",
         "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
    };
    std::vector<SyncRevision> revisions;
    std::vector<SyncConflict> conflicts;
    for (const Case& c : cases) {
      SyncRevision revision;
      revision.revisionId = c.id;
      revision.state = c.state;
      revision.createdAt = "2026-12-17T01:00:00Z";
      revision.bundleHash = "sha256:" + c.id + c.state;
      revisions.push_back(revision);
      SyncConflict conflict;
      conflict.conflictId = c.id + c.state;
      conflict.candidateRevisionId = c.id;
      conflict.retainUntil = "2027-01-16";
      conflict.status = "unresolved";
      conflicts.push_back(conflict);
    }
    // A settled conflict has no row.
    conflicts.push_back(conflicts.front());
    conflicts.back().conflictId = "settled";
    conflicts.back().status = "resolved";
    // The skill is installed here at "abc": that version says so.
    ruroz::SyncCloudSkill skill;
    skill.skillId = "cloud-1";
    s->setHistorySkill(skill);
    s->setStatus(ruroz::SyncEngineStatus{
        std::nullopt, false, false,
        {{"cloud-1", std::nullopt, true, {}, std::nullopt, std::string("abc"), std::nullopt,
          ruroz::SyncSkillStatus::installed, std::nullopt, std::nullopt}},
        {}, {}, {}, std::nullopt, std::nullopt, std::nullopt});
    s->setRevisions(revisions);
    s->setConflicts(conflicts);

    const auto buttons = revisionButtons(view);
    QCOMPARE(buttons.size(), std::size(cases));
    QVERIFY(label(view, "revisionsEmpty")->isHidden());
    QCOMPARE(view.findChildren<QWidget*>("conflictRow").size(), qsizetype(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      QCOMPARE(buttons[i]->property("revisionId").toString(), QString::fromStdString(c.id));
      // The service's time in the locale's form, as the page's other times.
      QCOMPARE(label(*buttons[i], "revisionCreated")->text(),
               ruroz::SyncStatusBox::localMoment(QDateTime(QDate(2026, 12, 17), QTime(1, 0), Qt::UTC)));
      QVERIFY(!label(*buttons[i], "revisionCreated")->text().contains('T'));
      QCOMPARE(label(*buttons[i], "revisionState")->text(),
               c.stateText + (c.id == "abc" ? QString(CloudHistoryView::kOnThisComputer) : QString()));
      QCOMPARE(label(*buttons[i], "revisionShortId")->text(), c.shortID);
      QWidget* row = conflictRow(view, c.id + c.state);
      QCOMPARE(label(*row, "candidateTitle")->text(), "Preserved candidate " + c.shortID);
      QCOMPARE(label(*row, "retainUntil")->text(), QString("Retained until 2027-01-16"));
    }

    // In conflict, this computer's own edit kept as the candidate: the
    // files here are that candidate's, and it is the one on this computer,
    // not the last version synced here.
    s->setStatus(ruroz::SyncEngineStatus{
        std::nullopt, false, false,
        {{"cloud-1", std::nullopt, true, {}, std::string("sha256:0123456789abcdefconflict"), std::string("abc"),
          std::nullopt, ruroz::SyncSkillStatus::conflict, std::nullopt, std::nullopt}},
        {}, {}, {}, std::nullopt, std::nullopt, std::nullopt});
    s->setRevisions({});
    s->setRevisions(revisions);
    const auto marked = revisionButtons(view);
    QCOMPARE(marked.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
      QCOMPARE(label(*marked[i], "revisionState")->text(),
               cases[i].stateText + (i == 0 ? QString(CloudHistoryView::kOnThisComputer) : QString()));
  }

  // Done and Escape both close the sheet.
  void closes() {
    QTemporaryDir home;
    auto s = session_tasks::session(nullptr, home.path().toStdString());
    ScriptedPrompts prompts;
    for (const bool escape : {false, true}) {
      CloudHistoryView view(*s, prompts);
      view.open();
      QSignalSpy finished(&view, &QDialog::finished);
      if (escape)
        QTest::keyClick(&view, Qt::Key_Escape);
      else
        QTest::mouseClick(part<QPushButton>(view, "doneButton"), Qt::LeftButton);
      QCOMPARE(finished.size(), 1);
      QVERIFY(!view.isVisible());
    }
  }
};

RUROZ_TEST(CloudHistoryTest)
#include "cloud_history_test.moc"

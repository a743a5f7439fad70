// Every work button of the real app pressed from the keyboard, as a
// screen-reader user presses it, with what assistive technology is told
// recorded: the focus stays on the control pressed (or comes back to it, as
// from a menu or a popover), never handed round the window, and the result
// is told once, as one notification. One table of pages and buttons; one
// failure lists every button that broke the rule, with what it was told.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstdio>
#include <optional>

#include "accessibility_events.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_window_shell/account_shell.h"
#include "ruroz_window_shell/settings_router.h"
#include "synced_skill.h"
#include "team_group.h"
#include "window_harness.h"
#include "zevaved_testsupport/cloud_standin.h"

using namespace std::chrono_literals;
using ruroz::AppPlace;
using ruroz::SettingsTab;
using ruroz_test::textOf;
namespace fs = std::filesystem;

namespace {

// The account's group "Team Alpha", its collection "Core" with a release of
// one skill.
const char* const kWorkGroup = team_group::kGroup;
const char* const kWorkCollection = team_group::kCollection;
// Its row in the group's list, named after it.
const QString kWorkRow = QStringLiteral("collectionRow-") + kWorkCollection;

}  // namespace

class WorkButtonsWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"WorkButtonsWindowTest"};

  ruroz::LibraryModel& model() const { return harness.app().model(); }
  bool tidyNotesSynced = false;

  // One work button: how its page is reached, the control the person acts
  // on, what the keys are, when the work is over, where the focus must then
  // be (empty: a place entered, where only what is told counts), and the
  // start of what is told (empty: nothing but the focus is).
  struct Button {
    QString name;
    std::function<bool()> reach;
    QString control;
    std::function<void(QWidget*)> act;
    std::function<bool()> done;
    QString focus;
    QString told;
  };

  // Space on the focused control, as from the keyboard.
  const std::function<void(QWidget*)> space = [this](QWidget* control) {
    harness.pressOn(control, QKeySequence(Qt::Key_Space));
  };

  bool settingsTab(SettingsTab tab, const QString& shownName) {
    harness.app().openSettings();
    if (!harness.waitFor([&] { return harness.shown("settingsView"); })) return false;
    ruroz::SettingsRouter::shared().setTab(tab);
    return harness.waitFor([&] { return harness.shown(shownName); }, 60s);
  }

  ruroz::PersonalSyncSession& session() const { return model().accountSync(); }
  // The account page of the sync place, its session idle.
  bool accountPage() {
    if (QWidget* settings = harness.app().settingsWindow()) settings->close();
    harness.app().libraryWindow()->activateWindow();
    model().setPlace(AppPlace::Kind::sync);
    return harness.waitFor([&] { return harness.shown("accountSyncView") && harness.shown("accountHeader"); }) &&
           harness.waitFor([&] { return !session().busy(); }, 60s);
  }
  // The same, signed in with its status read.
  bool signedInPage() {
    if (!accountPage()) return false;
    if (!session().identity() && !signInFromPage()) return false;
    return harness.waitFor([&] { return harness.shown("syncHeader") && session().status().has_value(); }, 60s);
  }
  bool signInFromPage() {
    const bool signedIn =
        harness.waitFor([&] { return harness.click("signIn"); }) &&
        harness.waitFor([&] { return session().identity().has_value() && !session().busy(); }, 60s);
    // Its result told before the test goes on to another place.
    harness.waitForAnswer();
    return signedIn;
  }
  // The session's operation over, after it was seen under way or came to
  // an answer at once.
  std::function<bool()> sessionIdle() {
    return [this] { return !session().busy(); };
  }

  // The group's page, its collection listed, the session idle.
  bool groupPage() {
    if (!signedInPage()) return false;
    // Shown as the sidebar's row shows it.
    if (!harness.waitFor([&] {
          return std::ranges::any_of(session().groups(), [](const auto& group) { return group.groupId == kWorkGroup; });
        }, 60s))
      return false;
    model().setPlace(AppPlace::group(kWorkGroup));
    return harness.waitFor([&] { return harness.shown("groupPage") && !session().busy() && harness.shown(kWorkRow); },
                           60s);
  }
  // The same, the collection's details shown and `control` ready there.
  bool collectionDetail(const QString& control) {
    if (!groupPage()) return false;
    if (!harness.shown("collectionDetail") && !harness.click(kWorkRow)) return false;
    return harness.waitFor(
        [&] { return !session().busy() && harness.shown(control) && harness.find(control)->isEnabled(); }, 60s);
  }
  // The review the action opened, its consent given and Approve pressed
  // from the keyboard.
  void approveReview() {
    if (!harness.waitFor([&] { return harness.shown("approveReview") && !session().busy(); }, 60s)) return;
    harness.click("consent");
    QWidget* approve = harness.find("approveReview");
    if (!harness.waitFor([&] { return approve->isEnabled(); })) return;
    approve->setFocus(Qt::TabFocusReason);
    space(approve);
  }
  std::function<bool()> reviewAnswered() {
    return [this] { return !harness.shown("collectionReview") && !session().busy(); };
  }

  // Skills → tidy-notes, synced, with its Share to Group… ready.
  bool sharedSkillPage() {
    if (!signedInPage()) return false;
    const fs::path file = harness.home() / ".agents/skills/tidy-notes/SKILL.md";
    if (!tidyNotesSynced) {
      ruroz::SyncMetadata metadata;
      metadata.displayName = "Tidy Notes";
      metadata.description = "Keeps meeting notes tidy.";
      if (!synced_skill::sync(harness, file, metadata).isEmpty()) return false;
      tidyNotesSynced = true;
    }
    if (QWidget* settings = harness.app().settingsWindow()) settings->close();
    harness.app().libraryWindow()->activateWindow();
    return synced_skill::select(harness, file) &&
           harness.waitFor([&] { return harness.shown("shareToGroup") && !session().busy(); }, 60s);
  }
  // The share sheet of tidy-notes open on its review for Team Alpha, the
  // review reached from the keyboard.
  bool shareReviewShown() {
    // Reached by the row before.
    if (harness.shown("shareButton") && harness.find("shareButton")->isEnabled() && !session().busy()) return true;
    if (!harness.shown("shareSheet")) {
      if (!sharedSkillPage()) return false;
      QWidget* opener = harness.find("shareToGroup");
      opener->setFocus(Qt::TabFocusReason);
      space(opener);
    }
    if (!harness.waitFor([&] { return harness.shown("reviewShare") && !session().busy(); }, 60s)) return false;
    QWidget* review = harness.find("reviewShare");
    review->setFocus(Qt::TabFocusReason);
    space(review);
    return harness.waitFor([&] {
      return harness.shown("shareButton") && harness.find("shareButton")->isEnabled() && !session().busy();
    }, 60s);
  }
  // The publication sheet of tidy-notes, synced to the cloud library, open
  // over its page.
  bool publicationSheet() {
    if (harness.shown("publicationSheet")) return true;
    if (!signedInPage()) return false;
    const auto listed = [this] {
      if (!session().status()) return false;
      const auto& cloud = session().status()->cloudLibrary();
      return std::ranges::any_of(cloud, [](const auto& skill) {
        return skill.metadata.displayName == "Tidy Notes" && skill.state == "active";
      });
    };
    if (!listed()) {
      ruroz::SyncMetadata metadata;
      metadata.displayName = "Tidy Notes";
      metadata.description = "Keeps meeting notes tidy.";
      metadata.provenance.license = "MIT";
      if (!synced_skill::sync(harness, harness.home() / ".agents/skills/tidy-notes/SKILL.md", metadata).isEmpty())
        return false;
      if (!harness.waitFor(
              [&] {
                if (!session().busy()) session().sync(ruroz::SyncTrigger::foreground);
                return listed();
              },
              60s))
        return false;
    }
    // The text an earlier row restored to the editor is not this row's.
    if (model().draft() != model().baseline()) model().setDraft(model().baseline());
    if (!library()) return false;
    const auto found =
        std::ranges::find_if(model().skills(), [](const auto& skill) { return skill.name == "tidy-notes"; });
    if (found == model().skills().end()) return false;
    model().select(found->id());
    return harness.waitFor(
        [&] {
          if (!harness.shown("publicationSheet") && !session().busy()) {
            auto* picker = harness.find<QComboBox>("visibilityPicker");
            if (picker && picker->isVisible()) emit picker->activated(1);
          }
          return harness.shown("publicationSheet");
        },
        60s);
  }
  // The sheet, its session idle and `control` ready to be pressed.
  bool sheetReady(const QString& control) {
    return publicationSheet() && harness.waitFor(
                                     [&] {
                                       return !session().busy() && harness.shown(control) &&
                                              harness.find(control)->isEnabled();
                                     },
                                     60s);
  }

  // The sync status box's line for the service says `start`.
  bool serviceLineSays(const QString& start) const {
    QWidget* line = harness.find("syncService");
    return line && line->isVisible() && textOf(line).startsWith(start);
  }
  // The service line says the service answers again, and the header's line
  // no longer says it can't be reached.
  bool serviceBack() const {
    return serviceLineSays("The service answers again.") && !accountLineSays("Zevaved can\u2019t reach the service");
  }
  // The account header's message line shows and says `start`.
  bool accountLineSays(const QString& start) const {
    QWidget* line = harness.find("accountMessageLine");
    return line && line->isVisible() && textOf(harness.find("accountMessage")).startsWith(start);
  }
  // The sheet with a draft save pending whose answer the stand-in dropped
  // (the draft kept), `control` of its row ready.
  bool lostDraftSave(const QString& control) {
    if (!sheetReady("saveDraft")) return false;
    if (!harness.shown("operation")) {
      const auto& draft = session().hostedDraft();
      if (!draft) return false;
      harness.cloud().add_fault("PUT", "/api/native/v1/publications/" + draft->publicationId + "/draft", 1,
                                zevaved_testsupport::Fault::drop(true));
      if (!harness.click("saveDraft")) return false;
    }
    return harness.waitFor(
        [&] { return !session().busy() && harness.shown(control) && harness.find(control)->isEnabled(); }, 60s);
  }

  // --- A conflict over the cloud stand-in ---------------------------------
  // The skill "memo", synced, and its conflicts: an edit here whose upload
  // meets another computer's newer revision of it.
  int memoEdits = 0;
  std::optional<std::string> memoSkill() const {
    if (!session().status()) return std::nullopt;
    for (const auto& skill : session().status()->cloudLibrary())
      if (skill.metadata.displayName == "Memo") return skill.skillId;
    return std::nullopt;
  }
  std::optional<ruroz::SyncSkillStatus> memoStatus() const {
    const auto id = memoSkill();
    if (!id) return std::nullopt;
    for (const auto& state : session().status()->skills())
      if (state.cloudID() == *id) return state.status;
    return std::nullopt;
  }
  // The cloud row of memo on the account page.
  QWidget* memoRow() const {
    for (auto* box : harness.app().libraryWindow()->findChildren<QWidget*>("cloudSkill"))
      if (box->isVisible() && box->accessibleName() == "Memo") return box;
    return nullptr;
  }
  QString memoRowStatus() const {
    QWidget* row = memoRow();
    return row ? textOf(row->findChild<QWidget*>("cloudStatus")) : QString();
  }
  // Syncs until the session's status holds.
  bool syncUntil(const std::function<bool()>& holds) {
    return harness.waitFor(
        [&] {
          if (!session().busy() && !holds()) session().sync(ruroz::SyncTrigger::foreground);
          return !session().busy() && holds();
        },
        60s);
  }
  // The account page's cloud library with memo synced and installed here.
  bool memoInstalled() {
    if (!signedInPage()) return false;
    if (!memoSkill()) {
      const fs::path file = harness.writeSkill(".agents/skills", "memo", "memo", "Keeps memos.");
      ruroz::SyncMetadata metadata;
      metadata.displayName = "Memo";
      metadata.description = "Keeps memos.";
      if (!synced_skill::sync(harness, file, metadata).isEmpty()) return false;
    }
    if (!syncUntil([&] { return memoStatus() == ruroz::SyncSkillStatus::installed; })) return false;
    return harness.click("tabCloud") && harness.waitFor([&] { return memoRowStatus() == "Installed"; }, 60s);
  }
  // Memo synced, edited here and synced again, its first version's restore
  // queued: the next sync sends it and puts it in place of this copy.
  bool memoRestoreQueued() {
    if (!memoInstalled()) return false;
    const auto cloudMemo = [&] {
      return *std::ranges::find(session().status()->cloudLibrary(), *memoSkill(), &ruroz::SyncCloudSkill::skillId);
    };
    const std::string first = cloudMemo().currentRevisionId;
    std::ofstream(harness.home() / ".agents/skills/memo/SKILL.md", std::ios::app) << "Edited before a restore.\n";
    if (!syncUntil([&] {
          return memoStatus() == ruroz::SyncSkillStatus::installed && cloudMemo().currentRevisionId != first;
        }))
      return false;
    session().openHistory(cloudMemo());
    const auto firstVersion = [&] {
      return std::ranges::find(session().revisions(), first, &ruroz::SyncRevision::revisionId);
    };
    if (!harness.waitFor([&] { return !session().busy() && firstVersion() != session().revisions().end(); }, 60s))
      return false;
    session().previewRevision(*firstVersion());
    if (!harness.waitFor([&] { return !session().busy() && session().preview(); }, 60s)) return false;
    session().restorePreview();
    const bool queued = harness.waitFor(
        [&] { return !session().busy() && session().message() == ruroz::PersonalSyncSession::restoreQueuedText; }, 60s);
    session().clearHistory();
    return queued && harness.waitFor([&] { return harness.find("syncNow")->isEnabled(); }, 60s);
  }
  // Memo edited here, and another computer's upload of it set to land
  // while this computer's upload of the edit is on its way.
  bool memoEditMeetsAnotherUpload() {
    if (!memoInstalled()) return false;
    const std::string skill = *memoSkill();
    ++memoEdits;
    std::ofstream(harness.home() / ".agents/skills/memo/SKILL.md", std::ios::app) << "Edited here " << memoEdits << ".\n";
    const fs::path elsewhere = harness.home() / ("elsewhere/memo-" + std::to_string(memoEdits));
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "SKILL.md") << "---\nname: memo\ndescription: Keeps memos.\n---\nEdited there "
                                          << memoEdits << ".\n";
    char revision[40];
    std::snprintf(revision, sizeof revision, "e1e1e1e1-0000-4000-8000-%012d", memoEdits);
    harness.cloud().during("POST", "/api/native/v1/uploads", [this, skill, elsewhere, id = std::string(revision)] {
      (void)harness.cloud().upload_elsewhere(skill, id, elsewhere);
    });
    return true;
  }
  // Memo in conflict, its History & Conflicts open with `revision` previewed
  // ("candidate": the conflict's candidate; else the current version).
  bool memoConflictPreviewing(bool candidate) {
    if (memoStatus() != ruroz::SyncSkillStatus::conflict) {
      if (!memoEditMeetsAnotherUpload()) return false;
      if (!syncUntil([&] { return memoStatus() == ruroz::SyncSkillStatus::conflict; })) return false;
    }
    if (!harness.waitFor([&] { return memoRowStatus() == "Versions need review"; }, 60s)) return false;
    if (!harness.shown("cloudHistory")) {
      auto* history = memoRow()->findChild<QAbstractButton*>("openHistory");
      if (!history || !harness.waitFor([&] { return history->isEnabled(); }, 60s)) return false;
      harness.clickOn(history);
    }
    if (!harness.waitFor([&] { return harness.shown("cloudHistory") && !session().busy() &&
                                      !session().unresolvedConflicts().empty(); }, 60s))
      return false;
    const std::string wanted = candidate ? session().unresolvedConflicts().front().candidateRevisionId
                                         : session().historySkill()->currentRevisionId;
    QAbstractButton* version = nullptr;
    if (!harness.waitFor([&] {
          for (auto* button : harness.find("cloudHistory")->findChildren<QAbstractButton*>("revisionButton"))
            if (button->isVisible() && button->property("revisionId").toString().toStdString() == wanted)
              version = button;
          return version && version->isEnabled();
        }, 60s))
      return false;
    harness.clickOn(version);
    const QString control = candidate ? "useCandidate" : "keepCurrent";
    return harness.waitFor([&] { return !session().busy() && harness.shown(control) &&
                                        harness.find(control)->isEnabled(); }, 60s);
  }

  bool library() {
    if (QWidget* settings = harness.app().settingsWindow()) settings->close();
    model().setPlace(AppPlace::Kind::skills);
    harness.app().libraryWindow()->activateWindow();
    return harness.waitFor([&] { return harness.shown("skillList") && !model().scanning(); }, 60s);
  }

  // The library's skill of this name selected, its page shown.
  bool selectSkill(const std::string& name) {
    const auto found = std::ranges::find_if(model().skills(), [&](const auto& skill) { return skill.name == name; });
    if (found == model().skills().end()) return false;
    model().select(found->id());
    return harness.waitFor([&] { return harness.shown("skillActions"); });
  }
  // The updates inbox opened from the library, no check running.
  bool updatesInbox() {
    if (!library()) return false;
    // A draft an earlier row left would ask "Save your changes?" first.
    if (model().draft() != model().baseline()) model().setDraft(model().baseline());
    if (!harness.shown("updatesInbox.checkAll") && !harness.trigger("updatesAction")) return false;
    return harness.waitFor([&] {
      return harness.shown("updatesInbox.checkAll") && harness.find("updatesInbox.checkAll")->isEnabled() &&
             !model().checkingUpdates();
    }, 60s);
  }

  // Each line told so far, with what it told last and whether it was heard
  // going or changing since.
  struct Told {
    QPointer<QObject> line;
    QString text;
    bool hidden = false;
  };
  std::vector<Told> lastTold;

  // Whether the focus went somewhere else in the window on the way: popups
  // (a menu, the account popover) are where the keys go, and may take it.
  QStringList pressEach(const std::vector<Button>& buttons);

  static QString strayFocus(const ruroz_test::AccessibilityEvents& heard, const QStringList& kept) {
    QStringList stray;
    for (const auto& event : heard.events()) {
      if (event.type != QAccessible::Focus || !event.object) continue;
      auto* widget = qobject_cast<QWidget*>(event.object.data());
      if (!widget || kept.contains(widget->objectName())) continue;
      // A popup (a menu, the account popover) or a sheet the button opened
      // holds the keys meanwhile.
      const Qt::WindowType kind = widget->window()->windowType();
      if (kind == Qt::Popup || kind == Qt::Dialog || kind == Qt::Sheet || qobject_cast<QMenu*>(widget)) continue;
      stray << (widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                               : widget->objectName());
    }
    return stray.join(QStringLiteral(", "));
  }

  // The service offers groups; the account's group "Team Alpha" holds the
  // collection "Core" with a release of one skill.
  void setUpGroup() {
    const std::string published =
        team_group::offer(harness.cloud(), harness.home() / "release-source", {team_group::kAlpha});
    QVERIFY2(published.empty(), published.c_str());
    fs::create_directories(harness.home() / ".claude/skills");
  }

 private slots:
  void init() {
    tidyNotesSynced = false;
    lastTold.clear();
    const QString failed = harness.setUp({.cloud = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // Hosted publishing offered by the service, for the publication sheet;
    // the group's test offers groups in its place.
    harness.cloud().set_configuration(
        R"({"apiVersion":1,"minimumClientProtocol":1,"features":["personal_sync","hosted_publication"],)"
        R"("limits":{},"agentSkillsBaseline":null})");
    if (QByteArray(QTest::currentTestFunction()).startsWith("everyGroupAndShare")) setUpGroup();
    ruroz::SettingsRouter::shared().setTab(SettingsTab::general);
    harness.writeSkill(".agents/skills", "tidy-notes", "tidy-notes", "Keeps meeting notes tidy.");
    harness.writeSkill(".agents/skills", "echo", "echo", "The echo skill.");
    // Claude's alone, outside the shared folder: "Use with…" moves it there.
    harness.writeSkill(".claude/skills", "review-pr", "review-pr", "Reviews a pull request.");
  }
  void cleanup() { harness.tearDown(); }

  void everyWorkButtonKeepsTheFocusAndTellsItsResultOnce();
  void everyGroupAndShareWorkButtonKeepsTheFocusAndTellsItsResultOnce();
  void aRemovalSendsWhatChangedAndTellsItLastOnce();
  void aSettledConflictLeavesTheCloudRowAndTheSidebarToTheService();
};

// Presses each button of the table from its reached page; what broke the
// rule, one line a button.
QStringList WorkButtonsWindowTest::pressEach(const std::vector<Button>& buttons) {
  QStringList faults;
  for (const Button& button : buttons) {
    if (!button.reach()) {
      faults << button.name + QStringLiteral(": its page did not show");
      continue;
    }
    // What the way here made the app tell is told before this button's
    // listening starts: the last press judged where it left the focus, and
    // the window made active again tells what it tells. (The control is
    // found after the wait, which the page's work may draw anew.)
    harness.waitForAnswer();
    QPointer<QWidget> control = harness.find(button.control);
    if (!control || !control->isVisible()) {
      faults << button.name + QStringLiteral(": no ") + button.control;
      continue;
    }
    control->activateWindow();
    control->setFocus(Qt::TabFocusReason);
    harness.waitFor([&] { return QApplication::focusWidget() == control; }, 2s);
    harness.waitForAnswer();
    if (!control || !control->isVisible()) {
      faults << button.name + QStringLiteral(": ") + button.control + QStringLiteral(" went before it was pressed");
      continue;
    }
    // A line whose text changed since it last told (emptied as its news
    // was settled, on the way here) tells news with its next text.
    for (Told& each : lastTold)
      if (each.line && each.line->property("accessibleName").toString() != each.text) each.hidden = true;
    ruroz_test::AccessibilityEvents heard;
    // The control may go with the answer.
    const QPointer<QObject> pressed = control.data();
    const int alertsBefore = harness.alertAnswers();
    button.act(control);
    // The work is over, and what it tells has had time to come: a result
    // is told once the window has settled, at most a second on.
    const bool over = harness.waitFor(button.done, 60s);
    harness.waitFor([] { return false; }, 1500ms);
    // Without a window manager a window does not come back active as a
    // sheet closes: its own focus is where the keys would be.
    QWidget* focus = QApplication::focusWidget();
    if (!focus) focus = harness.app().libraryWindow()->focusWidget();
    const QString focused = focus ? focus->objectName() : QStringLiteral("nothing");
    QStringList told;
    QPointer<QObject> toldBy;
    // A notification with no text, which a screen reader speaks as a bare
    // "notification", tells nothing and is a fault of its own.
    int emptyNotices = 0;
    // A line told again with the text it told last (the same news anew) is
    // heard going first: a screen reader keeps what it last learnt of a line,
    // and a line shown that it holds as showing already is no news to it.
    QStringList unchanged;
    // A screen reader speaks a new name or description of the control that
    // has the focus: one that says a result told as well is told twice.
    QStringList toldByTheFocus;
    QPointer<QObject> focusNow = pressed;
    for (const auto& event : heard.events()) {
      if (event.type == QAccessible::Focus) focusNow = event.object;
      if ((event.type == QAccessible::DescriptionChanged || event.type == QAccessible::NameChanged) &&
          event.object == focusNow && focusNow)
        toldByTheFocus << (event.type == QAccessible::DescriptionChanged ? event.description : event.name);
    }
    for (const auto& event : heard.events())
      if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification && !event.name.isEmpty()) {
        told << event.name;
        toldBy = event.object;
        auto last = std::ranges::find_if(lastTold, [&](const Told& each) { return each.line == event.object; });
        if (last != lastTold.end() && last->text == event.name && !last->hidden) unchanged << event.name;
        if (last == lastTold.end()) last = lastTold.insert(lastTold.end(), Told{event.object, event.name, false});
        last->text = event.name;
        last->hidden = false;
      } else if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification) {
        ++emptyNotices;
      } else if (event.type == QAccessible::ObjectHide) {
        for (Told& each : lastTold)
          if (each.line == event.object) each.hidden = true;
      }
    // What was told is what the window shows: the line that told it still
    // shows, and every text it shows was told (no older result put back
    // over it).
    auto* line = qobject_cast<QWidget*>(toldBy.data());
    QStringList shownTexts;
    if (line) {
      QList<QLabel*> labels = line->findChildren<QLabel*>();
      if (auto* own = qobject_cast<QLabel*>(line)) labels.prepend(own);
      for (QLabel* label : labels)
        if (label->isVisible() && !label->text().trimmed().isEmpty()) shownTexts << label->text().trimmed();
    }
    const bool shownAsTold = told.isEmpty() || (line && line->isVisible() && std::ranges::all_of(shownTexts, [&](QString text) {
                                                  if (text.endsWith(QLatin1Char('.'))) text.chop(1);
                                                  return told.back().contains(text);
                                                }));
    // No focus named: a page entered, not a button pressed; only what is
    // told counts.
    const QString stray = button.focus.isEmpty() ? QString() : strayFocus(heard, {button.focus, button.control});
    QStringList wrong;
    if (!over) {
      // What the account page's lines said then, for a wait on them.
      QStringList lines;
      for (const char* name : {"syncService", "accountMessage"})
        if (QWidget* each = harness.find(name); each && each->isVisible())
          lines << QStringLiteral("%1 said \"%2\"").arg(QString::fromLatin1(name), textOf(each));
      wrong << QStringLiteral("its work never ended%1").arg(lines.isEmpty() ? QString() : ": " + lines.join(", "));
    }
    if (emptyNotices > 0) wrong << QStringLiteral("%1 notification(s) with no text").arg(emptyNotices);
    for (const QString& said : toldByTheFocus)
      if (!said.isEmpty() && told.contains(said))
        wrong << QStringLiteral("told again by the focused control: \"%1\"").arg(said);
    if (!unchanged.isEmpty())
      wrong << QStringLiteral("told again as no change: \"%1\"").arg(unchanged.join(QStringLiteral("\" / \"")));
    if (!button.focus.isEmpty() && focused != button.focus) wrong << QStringLiteral("the focus is on %1").arg(focused);
    // Where it ends, the focus is on a control that shows and that a screen
    // reader can say.
    if (!button.focus.isEmpty() && focus && !focus->isVisible()) wrong << QStringLiteral("the focus is on %1, hidden").arg(focused);
    if (QAccessibleInterface* read = focus ? QAccessible::queryAccessibleInterface(focus) : nullptr;
        !button.focus.isEmpty() && focus && (!read || read->text(QAccessible::Name).trimmed().isEmpty()))
      wrong << QStringLiteral("the focus is on %1, which has no name").arg(focused);
    if (!stray.isEmpty()) wrong << QStringLiteral("the focus went to %1 on the way").arg(stray);
    // A sheet that comes back active from a confirmation is heard without
    // its texts again: they were told as it opened, and would come before
    // the answer.
    if (focus && focus->window() != harness.app().libraryWindow() && harness.alertAnswers() > alertsBefore)
      if (const QStringList again = ruroz_test::AccessibilityEvents::readAround(focus); !again.isEmpty())
        wrong << QStringLiteral("the sheet read again as it came back: \"%1\"").arg(again.join(QStringLiteral(" / ")));
    // A button's result is told once: the line's texts are not read again
    // among the page's, as a screen reader reads them when the window is
    // active again (a menu closed, a sheet).
    if (!told.isEmpty() && focus && !button.focus.isEmpty())
      for (const QString& standing : ruroz_test::AccessibilityEvents::readAround(focus))
        if (shownTexts.contains(standing))
          wrong << QStringLiteral("read again among the page's texts: \"%1\"").arg(standing);
    if (!shownAsTold)
      wrong << QStringLiteral("the line that told it shows \"%1\"")
                   .arg(line && line->isVisible() ? shownTexts.join(QStringLiteral(" / ")) : QStringLiteral("nothing"));
    if (button.told.isNull() ? !told.isEmpty() : told.size() != 1 || !told.front().startsWith(button.told))
      wrong << QStringLiteral("told %1 time(s): \"%2\"").arg(told.size()).arg(told.join(QStringLiteral("\" / \"")));
    qInfo("%s: focus on %s, told \"%s\"", qPrintable(button.name), qPrintable(focused),
          qPrintable(told.join(QStringLiteral("\" / \""))));
    if (!wrong.isEmpty()) {
      faults << button.name + QStringLiteral(": ") + wrong.join(QStringLiteral("; "));
      qInfo("%s", qPrintable(heard.listing()));
    }
    harness.shot(QString(button.name).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-")));
  }
  for (const QString& fault : faults) qInfo("%s", qPrintable(fault));
  return faults;
}

void WorkButtonsWindowTest::everyWorkButtonKeepsTheFocusAndTellsItsResultOnce() {
  QVERIFY(harness.start().isEmpty());
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  QVERIFY(harness.waitFor([&] { return model().skills().size() == 3; }, 60s));
  model().select(model().skills().front().id());
  QVERIFY(harness.waitFor([&] { return harness.shown("skillActions"); }));

  const auto idle = [this] { return !model().scanning(); };
  // Space opens the account popover, whose Escape sends the focus back.
  const auto popoverShown = [this] { return harness.shown("accountPopoverFrame"); };
  const auto openAndEscape = [this, popoverShown](QWidget* control) {
    space(control);
    if (harness.waitFor(popoverShown)) harness.press(QKeySequence(Qt::Key_Escape));
  };
  const std::vector<Button> buttons{
      {"toolbar Refresh", [&] { return library(); }, "refreshButton", space, idle, "refreshButton",
       "3 skills in your library"},
      {"Ctrl+R on the list", [&] { return library(); }, "skillList",
       [&](QWidget*) { harness.press(QKeySequence(QStringLiteral("Ctrl+R"))); }, idle, "skillList",
       "3 skills in your library"},
      {"More actions > Copy File Path", [&] { return library(); }, "skillActions",
       [&](QWidget*) { harness.chooseMenuItem("skillActions", "Copy File Path"); }, [] { return true; },
       "skillActions", "Copied the path of SKILL.md"},
      {"Share to Group…, then Escape from the sign-in popover",
       [&] {
         if (!library()) return false;
         model().select(model().skills().front().id());
         return harness.waitFor([&] { return harness.shown("shareToGroup"); });
       },
       "shareToGroup", openAndEscape, [&] { return !popoverShown(); }, "shareToGroup", {}},
      {"Ctrl+N on Discover, then Create Skill",
       [&] {
         if (!library()) return false;
         model().setPlace(AppPlace::Kind::discover);
         if (!harness.waitFor([&] { return harness.shown("discoverPane"); })) return false;
         // The page's own move of the focus into it comes first.
         harness.waitFor([] { return false; }, 800ms);
         return true;
       },
       "sidebarList",
       [&](QWidget*) {
         harness.press(QKeySequence(QStringLiteral("Ctrl+N")));
         if (!harness.waitFor([&] { return harness.shown("newSkillName"); })) return;
         harness.type("newSkillName", "walk-notes");
         harness.type("newSkillDescription", "Notes of a walk.");
         QWidget* create = harness.find("createSkillButton");
         if (!harness.waitFor([&] { return create->isEnabled(); })) return;
         create->setFocus(Qt::TabFocusReason);
         space(create);
       },
       [&] {
         return model().place().kind() == AppPlace::Kind::skills && model().selected() &&
                model().selected()->name == "walk-notes";
       },
       "skillList", {}},
      {"Use with… > Move",
       [&] {
         if (!library()) return false;
         const auto found =
             std::ranges::find_if(model().skills(), [](const auto& skill) { return skill.name == "review-pr"; });
         if (found == model().skills().end()) return false;
         model().select(found->id());
         model().setOrganiseSkill(*found);
         return harness.waitFor([&] { return harness.shown("move") && harness.find("move")->isEnabled(); }, 60s);
       },
       "move", space,
       [&] {
         return !harness.shown("organiseSkill") && model().selected() &&
                model().selected()->file.string().find("/.agents/skills/") != std::string::npos;
       },
       "skillList", "Moved review-pr."},
      // The updates inbox and a skill's removal: each result one short
      // line of its own, the counts and the library's size left to show.
      {"Updates > Check All", [&] { return updatesInbox(); }, "updatesInbox.checkAll", space,
       [&] { return !model().checkingUpdates() && harness.find("updatesInbox.checkAll")->isEnabled(); },
       "updatesInbox.checkAll", "Check complete: "},
      {"More actions > Remove…",
       [&] {
         if (!library() || !selectSkill("review-pr")) return false;
         harness.find("skillActions")->setFocus(Qt::TabFocusReason);
         return true;
       },
       "skillActions",
       [&](QWidget*) {
         harness.answerNextAlert("Remove Skill");
         harness.chooseMenuItem("skillActions", "Remove\u2026");
       },
       [&] {
         return !model().scanning() && std::ranges::none_of(model().skills(), [](const auto& skill) {
           return skill.name == "review-pr";
         });
       },
       "skillList", "Removed review-pr."},
      {"Edit History > Restore to Editor",
       [&] {
         if (!library()) return false;
         const auto found = std::ranges::find_if(model().skills(), [](const auto& skill) { return skill.name == "echo"; });
         if (found == model().skills().end()) return false;
         model().select(found->id());
         if (!harness.waitFor([&] { return harness.click("editMode"); })) return false;
         auto* editor = harness.find<QPlainTextEdit>("markdownEditor");
         if (!harness.waitFor([&] { return editor && editor->isVisible(); })) return false;
         editor->moveCursor(QTextCursor::End);
         harness.type("markdownEditor", "Added.");
         if (!harness.trigger("saveAction")) return false;
         if (!harness.waitFor([&] { return textOf(harness.find("footerStatus")) == "Saved"; })) return false;
         // The save's own "Saved" is told once the window has settled.
         harness.waitFor([] { return false; }, 1500ms);
         // Opened from the skill's menu.
         harness.find("skillActions")->setFocus(Qt::TabFocusReason);
         if (!harness.chooseMenuItem("skillActions", "Edit History\u2026")) return false;
         QAbstractItemView* versions = nullptr;
         if (!harness.waitFor([&] {
               versions = harness.find<QAbstractItemView>("revisionList");
               return versions && versions->isVisible() && versions->model()->rowCount() > 0;
             }))
           return false;
         versions->setCurrentIndex(versions->model()->index(versions->model()->rowCount() - 1, 0));
         return harness.waitFor([&] { return harness.find("restoreButton")->isEnabled(); });
       },
       "restoreButton", space,
       [&] { return !harness.shown("historyView") && model().draft().find("Added.") == std::string::npos; },
       // The editor that holds the text brought back takes the focus.
       "markdownEditor", "The text saved "},
      // Library Setup's review and repair, and the public skill directory's
      // search asked for by Return in its field, which the service refuses:
      // each tells what it did once, where the person acted.
      {"Settings > Library Setup > Review Repair",
       [&] {
         // Claude's skills folder gone (its one skill moved into the shared
         // library above): a finding to repair, the person's to tick, as it
         // gives Claude the shared skills.
         std::error_code ignored;
         fs::remove_all(harness.home() / ".claude/skills", ignored);
         // The text an earlier row restored to the editor is not this row's:
         // the repair's listing would ask first whether to drop it.
         if (model().draft() != model().baseline()) model().setDraft(model().baseline());
         if (!settingsTab(SettingsTab::setup, "findingBox") ||
             !harness.waitFor([&] { return harness.find("checkAgain")->isEnabled(); }, 60s))
           return false;
         auto* box = harness.find<QAbstractButton>("findingBox");
         if (!box->isChecked()) harness.clickOn(box);
         return harness.waitFor(
             [&] { return harness.shown("reviewRepair") && harness.find("reviewRepair")->isEnabled(); }, 60s);
       },
       "reviewRepair", space, [&] { return harness.shown("repair") && harness.find("repair")->isEnabled(); },
       "repair", "Review ready. "},
      {"Settings > Library Setup > Repair",
       [&] {
         return settingsTab(SettingsTab::setup, "repair") &&
                harness.waitFor([&] { return harness.shown("repair") && harness.find("repair")->isEnabled(); }, 60s);
       },
       "repair", space,
       [&] { return harness.shown("setupResult") && harness.find("checkAgain")->isEnabled(); }, "reviewRepair",
       "Repaired "},
      {"Discover > Community > Return in the search field, refused",
       [&] {
         if (!library()) return false;
         model().setPlace(AppPlace::Kind::discover);
         if (!harness.waitFor([&] { return harness.click("community"); })) return false;
         if (!harness.waitFor([&] { return harness.shown("directorySearchField") && !harness.shown("directoryProgress"); },
                              60s))
           return false;
         // The page's own move of the focus into it comes first.
         harness.waitFor([] { return false; }, 800ms);
         harness.cloud().add_fault("GET", "/api/community/v1/skills", 10, zevaved_testsupport::Fault::drop());
         return true;
       },
       "directorySearchField",
       [this](QWidget* field) {
         harness.typeInto(field, "notes");
         harness.pressOn(field, QKeySequence(Qt::Key_Return));
       },
       [&] { return harness.shown("directoryError") && !harness.shown("directoryProgress"); }, "directorySearchField",
       "Discover needs an internet connection."},
      {"Settings > Import > Auto for Claude", [&] { return settingsTab(SettingsTab::connections, "autoClaude"); },
       "autoClaude", space, [] { return true; }, "autoClaude", "/"},
      {"Settings > Import > Disconnect without a token",
       [&] { return settingsTab(SettingsTab::connections, "disconnectGitHub"); }, "disconnectGitHub", space,
       [&] { return harness.shown("connectionsMessage") && harness.find("disconnectGitHub")->isEnabled(); },
       "disconnectGitHub", "GitHub connection removed."},
      {"Settings > Library Setup > Check Again",
       [&] {
         return settingsTab(SettingsTab::setup, "checkAgain") &&
                harness.waitFor([&] { return harness.find("checkAgain")->isEnabled(); }, 60s);
       },
       "checkAgain", space, [&] { return harness.find("checkAgain")->isEnabled(); }, "checkAgain",
       "Check complete. "},
      {"Settings > Sources > Right from Claude to Codex",
       [&] {
         return settingsTab(SettingsTab::sources, "claudeSegment") &&
                harness.waitFor([&] { return harness.find("claudeSegment")->isEnabled(); }, 60s);
       },
       "claudeSegment", [this](QWidget* control) { harness.pressOn(control, QKeySequence(Qt::Key_Right)); },
       [&] {
         auto* codex = harness.find<QAbstractButton>("codexSegment");
         return codex && codex->isChecked() && codex->isEnabled();
       },
       "codexSegment", {}},
      // The account and sync place, over the cloud stand-in.
      {"Account > Sign In", [&] { return accountPage() && harness.find("signIn")->isEnabled(); }, "signIn", space,
       [&] { return session().identity().has_value() && !session().busy() && harness.shown("syncHeader"); },
       "manageAccount", "Signed in as "},
      {"Account > Sync Now", [&] { return signedInPage() && harness.find("syncNow")->isEnabled(); }, "syncNow",
       space, sessionIdle(), "syncNow", "Sync complete. Last completed "},
      {"Account > Check Connection, signed in", [&] { return signedInPage() && harness.shown("checkConnection"); },
       "checkConnection", space, sessionIdle(), "checkConnection", "Zevaved reached the service."},
      {"Account > Pause", [&] { return signedInPage() && harness.shown("pause"); }, "pause", space,
       [&] { return !session().busy() && harness.shown("resume"); }, "resume", "Sync paused."},
      {"Account > Resume", [&] { return signedInPage() && harness.shown("resume"); }, "resume", space,
       [&] { return !session().busy() && harness.shown("pause"); }, "pause", "Sync resumed."},
      {"Account > a cloud skill's Options > Stop Sync on This Computer",
       [&] {
         if (!signedInPage()) return false;
         ruroz::SyncMetadata metadata;
         metadata.displayName = "Echo";
         metadata.description = "The echo skill.";
         if (!synced_skill::sync(harness, harness.home() / ".agents/skills/echo/SKILL.md", metadata).isEmpty())
           return false;
         if (!harness.click("tabCloud")) return false;
         return harness.waitFor([&] {
           return harness.shown("cloudOptions") && harness.find("cloudOptions")->isEnabled() && !session().busy() &&
                  textOf(harness.find("cloudStatus")) == "Installed";
         }, 60s);
       },
       "cloudOptions", [&](QWidget*) { harness.chooseMenuItem("cloudOptions", "Stop Sync on This Computer"); },
       [&] { return !session().busy() && textOf(harness.find("cloudStatus")) == "Sync stopped"; }, "cloudOptions",
       "Stopped syncing Echo on this computer."},
      // The service going out of reach, busy and back, by no button of the
      // page's (the session's own sync, then the host's own retries): each
      // change told once as it comes.
      {"Account > the service going out of reach", [&] { return signedInPage(); }, "syncHeader",
       [&](QWidget*) {
         harness.cloud().set_every_request_fault(zevaved_testsupport::Fault::drop());
         session().sync(ruroz::SyncTrigger::foreground);
       },
       [&] { return session().offline() && !session().busy(); }, "",
       "Zevaved can\u2019t reach the service right now."},
      {"Account > the service busy", [&] { return signedInPage() && session().offline(); }, "syncHeader",
       [&](QWidget*) { harness.cloud().set_every_request_fault(zevaved_testsupport::Fault::retry_after(503, 2)); },
       [&] { return serviceLineSays("The service is busy."); }, "", "The service is busy. Sync tries again at "},
      {"Account > the service back", [&] { return signedInPage(); }, "syncHeader",
       [&](QWidget*) {
         harness.cloud().set_every_request_fault(std::nullopt);
         // The host tries again when it said it would: its back-off, drawn
         // at random, grows with each failed pass up to a minute, so the
         // wait for the line starts once that time has come. The time is
         // read anew as it waits: a pass that failed just before the
         // service came back set a later one.
         harness.waitFor([&] {
           const auto next = session().status() ? session().status()->nextAttemptAt() : std::nullopt;
           return !next || std::chrono::system_clock::now() >= *next;
         }, 140s);
         // A pass under way as the service came back fails all the same and
         // waits out its back-off, up to a minute, which a status read
         // before it landed did not show yet: the pass after it is waited
         // for here too, before the step's own minute for its end.
         harness.waitFor([&] { return serviceBack(); }, 140s);
       },
       [&] { return serviceBack(); }, "", "The service answers again."},
      {"Account > Pending & recovery > Check Local Recovery",
       [&] {
         return signedInPage() && harness.click("tabPending") &&
                harness.waitFor([&] { return harness.shown("checkRecovery") && harness.find("checkRecovery")->isEnabled(); });
       },
       "checkRecovery", space, sessionIdle(), "checkRecovery", "Verified local recovery steps completed."},
      // A restored version the sync sends, which replaces this computer's
      // copy: told as well as the sync's end.
      {"Account > Sync Now, a restored version replacing this computer's copy", [&] { return memoRestoreQueued(); },
       "syncNow", space, sessionIdle(), "syncNow",
       "Sync complete. The restored version of Memo replaced this computer\u2019s copy. Last completed "},
      // A conflict over the cloud stand-in: found by a sync (no action of
      // the person's, told as news), and settled from History & Conflicts
      // with the choice queued for the next sync.
      {"Account > a new conflict, found by a sync",
       [&] { return memoEditMeetsAnotherUpload() && harness.waitFor([&] { return !session().busy(); }); },
       "tabCloud", [&](QWidget*) { session().sync(ruroz::SyncTrigger::foreground); },
       [&] { return !session().busy() && memoRowStatus() == "Versions need review"; }, "tabCloud",
       "Versions of Memo need review."},
      {"Account > History & Conflicts > Use Reviewed Candidate…", [&] { return memoConflictPreviewing(true); },
       "useCandidate",
       [&](QWidget* control) {
         harness.answerNextAlert("Use Candidate");
         space(control);
       },
       sessionIdle(), "useCandidate", "The reviewed candidate is queued"},
      {"Account > History & Conflicts > Keep Reviewed Current…",
       [&] {
         // The candidate taken before is sent first.
         if (harness.shown("cloudHistory")) harness.click("doneButton");
         if (!syncUntil([&] { return memoStatus() == ruroz::SyncSkillStatus::installed; })) return false;
         return memoConflictPreviewing(false);
       },
       "keepCurrent",
       [&](QWidget* control) {
         harness.answerNextAlert("Keep Current");
         space(control);
       },
       sessionIdle(), "keepCurrent", "Keeping the current version is queued"},
      // A conflict a sync finds while the person is in the library: told
      // there, once (the sidebar tells it, not the account page's row).
      {"Skills > a new conflict, found by a sync",
       [&] {
         if (harness.shown("cloudHistory")) harness.click("doneButton");
         if (!syncUntil([&] { return memoStatus() == ruroz::SyncSkillStatus::installed; })) return false;
         if (!memoEditMeetsAnotherUpload() || !harness.waitFor([&] { return !session().busy(); }) || !library())
           return false;
         // Active again after the sheet closed, so that the list takes the
         // focus it is given rather than the window's first stop.
         return harness.waitFor([&] { return harness.app().libraryWindow()->isActiveWindow(); }, 5s);
       },
       "skillList", [&](QWidget*) { session().sync(ruroz::SyncTrigger::foreground); },
       [&] { return !session().busy() && memoStatus() == ruroz::SyncSkillStatus::conflict; }, "skillList",
       "Versions of Memo need review."},
      // The publication sheet of a synced skill, over the cloud stand-in
      // with hosted publishing: each step's result told on the sheet's line.
      {"Publish My Skill > Allow Publishing…", [&] { return sheetReady("allowPublishing"); }, "allowPublishing",
       space,
       [&] { return session().publicationGrant() && !session().busy() && harness.shown("publicTitle"); },
       "publicTitle", "Publishing is on for this computer."},
      {"Publish My Skill > Save Draft", [&] { return sheetReady("saveDraft"); }, "saveDraft", space,
       [&] { return !session().busy() && session().hostedDraft() && harness.shown("rights"); }, "saveDraft",
       "Draft saved. "},
      {"Publish My Skill > Preview What Will Be Public",
       [&] {
         if (!sheetReady("rights")) return false;
         auto* rights = harness.find<QAbstractButton>("rights");
         if (!rights->isChecked() && !harness.click("rights")) return false;
         return sheetReady("preview");
       },
       "preview", space, [&] { return !session().busy() && harness.shown("disclosed"); }, "preview",
       "Preview ready. "},
      {"Publish My Skill > Publish",
       [&] {
         if (!sheetReady("disclosed")) return false;
         auto* disclosed = harness.find<QAbstractButton>("disclosed");
         if (!disclosed->isChecked() && !harness.click("disclosed")) return false;
         return sheetReady("publish");
       },
       "publish", space,
       [&] { return !session().busy() && textOf(harness.find("draftStatus")) == "Public"; }, "makePrivate",
       "Published this exact release."},
      {"Publish My Skill > Make Private…", [&] { return sheetReady("makePrivate"); }, "makePrivate",
       [&](QWidget* control) {
         harness.answerNextAlert("Make Private");
         space(control);
       },
       [&] { return !session().busy() && textOf(harness.find("draftStatus")).startsWith("Private"); },
       "refreshStatus",
       "This skill is private again."},
      // The sheet's status read again, and a save whose answer was lost on
      // the way (the service kept the draft), retried or checked: each told
      // on the sheet's line, the focus kept, or on Refresh Status once the
      // settled operation's row goes.
      {"Publish My Skill > Refresh Status", [&] { return sheetReady("refreshStatus"); }, "refreshStatus", space,
       sessionIdle(), "refreshStatus", "Status refreshed: Private"},
      {"Publish My Skill > a lost save's Try Again", [&] { return lostDraftSave("tryAgain"); }, "tryAgain", space,
       [&] { return !session().busy() && !harness.shown("operation"); }, "refreshStatus", "The saved operation"},
      {"Publish My Skill > a lost save's Check Status", [&] { return lostDraftSave("checkStatus"); }, "checkStatus",
       space, [&] { return !session().busy() && !harness.shown("operation"); }, "refreshStatus",
       "The saved operation"},
      // The sheet's result is the sheet's: the account page entered next
      // neither tells nor shows it.
      {"Publish My Skill > Done, then the account page",
       [&] { return sheetReady("done"); }, "done",
       [&](QWidget* control) {
         space(control);
         if (harness.waitFor([&] { return !harness.shown("publicationSheet"); })) accountPage();
       },
       [&] {
         return harness.shown("accountHeader") && !harness.shown("publicationSheet") &&
                !textOf(harness.find("accountMessage")).startsWith("This skill is private again");
       },
       "", {}},
      // The check finding the service down: told once, on the page's line,
      // not again by the button that keeps the focus.
      {"Account > Check Connection, the service down",
       [&] {
         if (!signedInPage() || !harness.shown("checkConnection")) return false;
         harness.cloud().add_fault("GET", "/api/native/v1/configuration", 1,
                                   zevaved_testsupport::Fault::answer({503, "application/json", {}, "{}"}));
         return true;
       },
       "checkConnection", space, sessionIdle(), "checkConnection",
       "Zevaved can\u2019t reach the service right now."},
      // Sign Out asks first; the answer is the person's.
      {"Account > Sign Out", [&] { return signedInPage(); }, "signOut",
       [&](QWidget* control) {
         harness.answerNextAlert("Sign Out");
         space(control);
       },
       [&] { return !session().identity() && !session().busy(); }, "deviceName", "Signed out."},
  };

  const QStringList faults = pressEach(buttons);
  QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

// The group and share places over the cloud stand-in's group with a
// release: a collection's details, its installation approved (subscribed
// first), and Share to Group… left by Escape, after the group's result.
void WorkButtonsWindowTest::everyGroupAndShareWorkButtonKeepsTheFocusAndTellsItsResultOnce() {
  QVERIFY(harness.start().isEmpty());
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  QVERIFY(harness.waitFor([&] { return model().skills().size() == 3; }, 60s));
  const std::vector<Button> buttons{
      // Signed in while the service refused its groups, Discover → Groups
      // offers Refresh Groups; pressed once the service answers, the group
      // it brings takes the focus on its card.
      {"Discover > Groups > Refresh Groups",
       [&] {
         harness.cloud().refuse_group_calls(true);
         if (!signedInPage()) return false;
         model().setPlace(AppPlace::Kind::discover);
         model().setCommunityGroupsRequested(true);
         if (!harness.waitFor([&] { return harness.shown("refreshGroups") && !session().busy(); }, 60s)) return false;
         harness.cloud().refuse_group_calls(false);
         // The page's own move of the focus into it comes first.
         harness.waitFor([] { return false; }, 800ms);
         return true;
       },
       "refreshGroups", space, [&] { return !session().busy() && harness.shown("groupCard"); }, "groupCard",
       "1 group shown."},
      // A group's page, over the cloud stand-in's group with a release.
      {"Group > a collection's details", [&] { return groupPage(); }, kWorkRow, space,
       [&] { return harness.shown("collectionDetail") && !session().busy(); }, kWorkRow, {}},
      // Left by Escape, the review gives the focus back to the button that
      // opened it, drawn anew in its place as the review is cancelled.
      {"Group > Review Subscription…, then Escape", [&] { return collectionDetail("reviewSubscription"); },
       "reviewSubscription",
       [&](QWidget* control) {
         space(control);
         if (harness.waitFor([&] { return harness.shown("approveReview") && !session().busy(); }, 60s))
           harness.press(QKeySequence(Qt::Key_Escape));
       },
       [&] { return reviewAnswered()() && harness.shown("reviewSubscription"); }, "reviewSubscription", {}},
      // Approved from the review it opened: the sheet closes over a page
      // drawn anew, and the focus goes nowhere else on its way back.
      {"Group > Review Subscription… > Approve", [&] { return collectionDetail("reviewSubscription"); },
       "reviewSubscription",
       [&](QWidget* control) {
         space(control);
         approveReview();
       },
       [&] { return reviewAnswered()() && harness.shown("collectionsWaiting"); }, "reviewSubscription", "Waiting to send"},
      {"Group > Management > Review Installation… > Approve Installation",
       [&] {
         // Subscribed (by the row before), the request sent: the collection
         // is this computer's to place.
         if (!groupPage()) return false;
         if (!harness.waitFor([&] { return reviewAnswered()() && harness.shown("collectionsWaiting"); }, 60s))
           return false;
         if (!harness.waitFor([&] { return harness.trigger("sendPending"); })) return false;
         if (!harness.waitFor([&] { return !session().busy() && harness.shown("localStatus") &&
                                           !harness.shown("collectionsWaiting"); }, 60s))
           return false;
         // The destination chosen on the way: its folder, told as the sheet
         // comes back from the chooser, is that choice's answer.
         // Opened from the Management button with the focus on it, as a
         // person does.
         QWidget* management = harness.find("management");
         management->activateWindow();
         management->setFocus(Qt::TabFocusReason);
         if (!harness.waitFor([&] { return QApplication::focusWidget() == management; }, 2s)) return false;
         if (!harness.chooseMenuItem("management", "Review Installation\u2026")) return false;
         if (!harness.waitFor([&] { return harness.shown("collectionInput"); })) return false;
         const fs::path parent = harness.home() / "Team";
         fs::create_directories(parent);
         harness.answerNextFolder(parent);
         return harness.click("chooseParent") &&
                harness.waitFor([&] { return harness.find("reviewExactFiles")->isEnabled(); });
       },
       "reviewExactFiles",
       [&](QWidget*) {
         harness.click("reviewExactFiles");
         approveReview();
       },
       [&] { return reviewAnswered()() && harness.texts("installedItem").size() == 1; }, "management",
       "Waiting to send"},
      // Unsubscribed from the placed collection's Management menu, after
      // its review: the focus back on the menu's button, nowhere else.
      {"Group > Management > Unsubscribe… > Approve",
       [&] {
         // The installation (by the row before) sent first.
         if (!collectionDetail("management")) return false;
         if (!harness.waitFor([&] { return harness.trigger("sendPending"); })) return false;
         return harness.waitFor([&] { return !session().busy() && !harness.shown("collectionsWaiting") &&
                                             harness.shown("management"); }, 60s);
       },
       "management",
       [&](QWidget*) {
         if (harness.chooseMenuItem("management", "Unsubscribe\u2026")) approveReview();
       },
       [&] { return reviewAnswered()() && harness.shown("collectionsWaiting"); }, "management", "Waiting to send"},
      // The sheet opened from a skill's header: its way back is its opener,
      // and it tells nothing of another place's (the group's last result).
      {"Skills > Share to Group…, then Escape", [&] { return sharedSkillPage(); }, "shareToGroup",
       [&](QWidget* control) {
         space(control);
         if (harness.waitFor([&] { return harness.shown("shareSheet") && !session().busy(); }, 60s))
           harness.press(QKeySequence(Qt::Key_Escape));
       },
       [&] { return !harness.shown("shareSheet"); }, "shareToGroup", {}},
      // Share to Group… > Team Alpha's Review…: the review told ready, the
      // focus gone on into it, on its Share.
      // Tab from the sheet's Cancel goes straight to the first group's
      // Review…: what holds the sheet's content is no stop of its own.
      {"Skills > Share to Group…, then Tab from Cancel",
       [&] {
         if (!sharedSkillPage()) return false;
         QWidget* opener = harness.find("shareToGroup");
         opener->setFocus(Qt::TabFocusReason);
         space(opener);
         return harness.waitFor([&] { return harness.shown("reviewShare") && !session().busy(); }, 60s);
       },
       "cancelShare", [this](QWidget* control) { harness.pressOn(control, QKeySequence(Qt::Key_Tab)); },
       [] { return QApplication::focusWidget() && QApplication::focusWidget()->objectName() != "cancelShare"; },
       "reviewShare", {}},
      {"Skills > Share to Group… > Review…",
       [&] {
         // The sheet left open by the row before.
         if (!harness.shown("shareSheet")) {
           if (!sharedSkillPage()) return false;
           QWidget* opener = harness.find("shareToGroup");
           opener->setFocus(Qt::TabFocusReason);
           space(opener);
         }
         return harness.waitFor([&] { return harness.shown("reviewShare") && !session().busy(); }, 60s);
       },
       "reviewShare", space,
       [&] { return harness.shown("shareButton") && harness.find("shareButton")->isEnabled() && !session().busy(); },
       "shareButton", "Review ready."},
      // Share to Group… > Team Alpha's Review… > Share with Team Alpha: the
      // offer told once, the focus on the sheet's way out, now Done.
      {"Skills > Share to Group… > Review… > Share with Team Alpha", [&] { return shareReviewShown(); },
       "shareButton", space, [&] { return !session().busy() && harness.shown("doneShare"); }, "doneShare",
       "Offered to Team Alpha"},
      // Shared, the sheet left by Escape: the focus back on its opener,
      // which the share's new row redrew in its place.
      {"Skills > Share to Group… > Share with Team Alpha, then Escape",
       [&] { return harness.shown("doneShare") && !session().busy(); }, "doneShare",
       [&](QWidget*) { harness.press(QKeySequence(Qt::Key_Escape)); },
       [&] { return !harness.shown("shareSheet") && !session().busy(); }, "shareToGroup", {}},
  };
  const QStringList faults = pressEach(buttons);
  QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

// A screen reader drops the oldest of what it was told when too much comes
// at once: one removal sends what changed (the list, the neighbour's page,
// the focus on its row) and no more, and its confirmation comes last, once,
// after the list has been rebuilt, where nothing pushes it out.
void WorkButtonsWindowTest::aRemovalSendsWhatChangedAndTellsItLastOnce() {
  for (const char* name : {"alpha", "bravo", "charlie", "delta"})
    harness.writeSkill(".agents/skills", name, name, std::string("The ") + name + " skill.");
  QVERIFY(harness.start().isEmpty());
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  QVERIFY(harness.waitFor([&] { return model().skills().size() == 7; }, 60s));
  const auto echo = std::ranges::find_if(model().skills(), [](const auto& skill) { return skill.name == "echo"; });
  QVERIFY(echo != model().skills().end());
  const std::string removed = echo->id();
  model().select(removed);
  QVERIFY(harness.waitFor([&] { return harness.shown("skillActions"); }));
  harness.find("skillActions")->setFocus(Qt::TabFocusReason);
  harness.waitFor([] { return false; }, 800ms);

  std::optional<ruroz_test::AccessibilityEvents> heard;
  // Recorded from the answer on: the alert's own showing and going are the
  // alert's.
  harness.answerNextAlert("Remove Skill");
  bool asked = false;
  QTimer watch;
  watch.setInterval(2);
  connect(&watch, &QTimer::timeout, this, [&] {
    if (QApplication::activeModalWidget()) asked = true;
    else if (asked && !heard) heard.emplace();
  });
  watch.start();
  QVERIFY(harness.chooseMenuItem("skillActions", "Remove\u2026"));
  QVERIFY(harness.waitFor([&] { return heard && model().selection() && *model().selection() != removed; }, 60s));
  harness.waitFor([] { return false; }, 1500ms);
  const auto& events = heard->events();
  int notices = 0;
  std::size_t last = events.size();
  for (std::size_t i = 0; i < events.size(); ++i)
    if (events[i].role == QAccessible::Notification && events[i].type == QAccessible::ObjectShow &&
        events[i].name.startsWith("Removed echo.")) {
      ++notices;
      last = i;
    }
  QStringList after;
  for (std::size_t i = last + 1; i < events.size(); ++i)
    if (events[i].type != QAccessible::LocationChanged) after << heard->listing().section(QLatin1Char('\n'), int(i), int(i));
  int shows = 0;
  for (const auto& event : events) shows += event.type == QAccessible::ObjectShow ? 1 : 0;
  qInfo("%zu events, %d showings, %d confirmation(s)", events.size(), shows, notices);
  const QString listing = heard->listing();
  QVERIFY2(notices == 1, qPrintable(listing));
  QVERIFY2(after.isEmpty(), qPrintable(QStringLiteral("after the confirmation:\n") + after.join(QLatin1Char('\n'))));
  // The list, the neighbour's page as one part, its text as it is read and
  // the confirmation: a few dozen updates (it was some four hundred, with a
  // showing of every widget of the page on its own). On a busy machine the
  // two listings of a removal land further apart and the page passes through
  // a state more (35 updates and 8 showings quiet, 61 and 13 under a full
  // parallel test run), so the bounds leave room for that.
  QVERIFY2(events.size() <= 100, qPrintable(listing));
  QVERIFY2(shows <= 20, qPrintable(listing));
  harness.shot("removed");
}

// A conflict settled here (sent with the next sync) or on another computer
// leaves "Versions need review" on the cloud row and "Needs attention" in
// the sidebar as soon as this computer's sync learns it from the service.
void WorkButtonsWindowTest::aSettledConflictLeavesTheCloudRowAndTheSidebarToTheService() {
  QVERIFY(harness.start().isEmpty());
  QVERIFY(harness.waitFor([&] { return model().skills().size() == 3; }, 60s));
  const auto attention = [&] {
    return ruroz::AccountProjection::badge(session()).state == ruroz::SyncBadge::State::attention;
  };
  const struct Case {
    const char* name;
    bool candidatePreviewed;  // else the current version
    std::function<bool()> settle;
  } cases[] = {
      {"candidate taken here", true,
       [&] {
         session().chooseCandidate(session().unresolvedConflicts().front());
         return harness.waitFor(sessionIdle(), 60s);
       }},
      {"kept here", false,
       [&] {
         session().keepCurrent(session().unresolvedConflicts().front());
         return harness.waitFor(sessionIdle(), 60s);
       }},
      {"candidate taken on another computer", false,
       [&] {
         const auto open = harness.cloud().open_conflicts(*memoSkill());
         return open.size() == 1 &&
                harness.cloud().resolve_conflict_elsewhere(open[0], "f2f2f2f2-0000-4000-8000-000000000001");
       }},
      {"dismissed on another computer", false,
       [&] {
         const auto open = harness.cloud().open_conflicts(*memoSkill());
         return open.size() == 1 && harness.cloud().discard_conflict_elsewhere(open[0]);
       }},
  };
  for (const Case& c : cases) {
    // In conflict: the row and the sidebar say so.
    QVERIFY2(memoConflictPreviewing(c.candidatePreviewed), c.name);
    QVERIFY2(attention(), c.name);
    QVERIFY2(c.settle(), c.name);
    if (harness.shown("cloudHistory")) harness.click("doneButton");
    QVERIFY2(syncUntil([&] { return memoStatus() == ruroz::SyncSkillStatus::installed; }), c.name);
    QVERIFY2(harness.waitFor([&] { return memoRowStatus() == "Installed" && !attention(); }), c.name);
    QWidget* notice = memoRow()->findChild<QWidget*>("conflictNotice");
    QVERIFY2(!notice || !notice->isVisible(), c.name);
    harness.shot(QString("settled-") + QString(c.name).replace(' ', '-'));
  }
}

RUROZ_TEST(WorkButtonsWindowTest)
#include "work_buttons_window_test.moc"

// The account views in the real window over the real host, signed in to the
// cloud stand-in: a skill's private upload reviewed file by file on the
// approval sheet and approved; after an edit saved through the library and
// synced as a reviewed edit, the skill's history lists both revisions, the
// older one compared with the current one line by line and its restore
// queued; and the Connections screen, in a window of its own, connecting
// GitHub with a token.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTest>
#include <QTextDocument>
#include <filesystem>
#include <functional>
#include <fstream>

#include "bundle_approval_view.h"
#include "cloud_history_view.h"
#include "connections_view.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "synced_skill.h"
#include "window_harness.h"
#include "zevaved_testsupport/github_standin.h"

using ruroz::BundleApprovalView;
using ruroz::CloudHistoryView;
using ruroz::ConnectionsView;
using ruroz::PersonalSyncSession;
using ruroz::SyncCloudSkill;
using ruroz::SyncMetadata;
using ruroz::SyncRevision;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ruroz_test::textOf;

namespace {

constexpr auto kToken = "github_pat_standin_0001";
constexpr auto kLogin = "octo-standin";

SyncMetadata notesMetadata() {
  SyncMetadata metadata{"Tidy Notes", "Keeps meeting notes tidy.", {}};
  metadata.provenance.sourceUrl = "https://example.com/tidy-notes";
  metadata.provenance.license = "MIT";
  return metadata;
}

// A description that reads as markup wherever Qt guesses the format.
constexpr auto kMarkup = R"(<b>bold</b> <img src="/etc/hostname">)";

// What a tool tip shows: Qt reads one as rich text when it looks like markup.
QString shownToolTip(const QString& tip) {
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

// The shown widgets (labels, tool tips, item views' Qt::ToolTipRole) that
// hold `text`, by whether they show it as written or read it as markup.
struct Showing {
  QStringList literally, asMarkup;
};
Showing showing(const QString& text) {
  Showing found;
  const auto sort = [&](bool literal, const QWidget* widget, const char* what) {
    const QString name = (widget->objectName().isEmpty() ? QString(widget->metaObject()->className())
                                                         : widget->objectName()) + " " + what;
    (literal ? found.literally : found.asMarkup) << name;
  };
  const QString marker = QStringLiteral("bold");
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    widgets.prepend(top);
    for (QWidget* widget : widgets) {
      if (!widget->isVisible()) continue;
      if (auto* label = qobject_cast<QLabel*>(widget); label && label->text().contains(marker))
        sort(label->textFormat() == Qt::PlainText ||
                 (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text())),
             widget, "text");
      if (widget->toolTip().contains(marker)) sort(shownToolTip(widget->toolTip()) == text, widget, "tool tip");
      if (auto* view = qobject_cast<QAbstractItemView*>(widget); view && view->model())
        for (int row = 0; row < std::min(view->model()->rowCount(view->rootIndex()), 500); ++row) {
          const QString tip = view->model()->index(row, 0, view->rootIndex()).data(Qt::ToolTipRole).toString();
          if (tip.contains(marker)) sort(shownToolTip(tip) == text, widget, "row tool tip");
        }
    }
  }
  return found;
}

}  // namespace

class AccountWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"AccountWindowTest"};

  PersonalSyncSession& session() const { return harness.app().model().accountSync(); }
  bool enabled(const QString& name) const {
    QWidget* widget = harness.find(name);
    return widget && widget->isVisible() && widget->isEnabled();
  }
  // Waits until the session's running action (and its status refresh) ended.
  bool idle() {
    return harness.waitFor([&] { return !session().busy(); }, 60s);
  }
  const ruroz::Skill* skill(const fs::path& skillMD) const {
    for (const auto& s : harness.app().model().skills())
      if (s.file == skillMD) return &s;
    return nullptr;
  }
  std::optional<SyncCloudSkill> cloudSkill() const {
    const auto& status = session().status();
    if (!status || status->cloudLibrary().empty()) return std::nullopt;
    return status->cloudLibrary().front();
  }
  // The button of the revision with this id on the shown history sheet.
  QAbstractButton* revisionButton(const std::string& id) const {
    QWidget* sheet = harness.find("cloudHistory");
    if (!sheet) return nullptr;
    for (auto* button : sheet->findChildren<QAbstractButton*>("revisionButton"))
      if (button->property("revisionId").toString().toStdString() == id) return button;
    return nullptr;
  }

 private slots:
  void init() {
    const QString failed = harness.setUp({.cloud = true, .gitHub = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    harness.writeSkill(".agents/skills", "tidy-notes", "tidy-notes", "Keeps meeting notes tidy.",
                       "Sort the notes.\nKeep the actions.\n");
  }
  void cleanup() { harness.tearDown(); }

  void uploadReviewHistoryAndConnections();
  void outsideTextShowsAsWritten();
};

// A description that looks like markup shows as written in every place that
// shows it: labels in plain text, tool tips escaped.
void AccountWindowTest::outsideTextShowsAsWritten() {
  const fs::path skillMD = harness.writeSkill(".agents/skills", "markup", "markup", kMarkup);
  QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  QVERIFY(harness.waitFor([&] { return skill(skillMD) != nullptr; }));
  failed = harness.signIn();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  failed = synced_skill::sync(harness, skillMD, SyncMetadata{"Markup", kMarkup, {}});
  QVERIFY2(failed.isEmpty(), qPrintable(failed));

  struct Place {
    const char* name;
    std::function<bool()> reach;
  };
  const Place places[] = {
      {"skill-detail",
       [&] { return synced_skill::select(harness, skillMD) && harness.waitFor([&] { return harness.shown("skillHeader"); }); }},
      {"skill-info",
       [&] { return harness.click("skillInfoButton") && harness.waitFor([&] { return harness.shown("inspector"); }); }},
      {"cloud-library",
       [&] {
         return harness.click("accountStatusButton") && harness.waitFor([&] { return harness.click("syncDetails"); }) &&
                harness.waitFor([&] { return harness.click("tabCloud"); }) &&
                harness.waitFor([&] { return harness.shown("cloudSkill"); }, 60s);
       }},
  };
  for (const Place& place : places) {
    QVERIFY2(place.reach(), place.name);
    QVERIFY2(harness.waitFor([&] {
               const Showing found = showing(kMarkup);
               return !found.literally.isEmpty() || !found.asMarkup.isEmpty();
             }),
             place.name);
    const Showing found = showing(kMarkup);
    QVERIFY2(found.asMarkup.isEmpty(), qPrintable(QString(place.name) + ": " + found.asMarkup.join(", ")));
    harness.shot(place.name);
  }
}

void AccountWindowTest::uploadReviewHistoryAndConnections() {
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();
  QWidget* window = harness.app().libraryWindow();
  const fs::path skillMD = harness.home() / ".agents/skills/tidy-notes/SKILL.md";
  QVERIFY(harness.waitFor([&] { return skill(skillMD) != nullptr; }));

  // Signed in from the account popover.
  const QString signedOut = harness.signIn();
  QVERIFY2(signedOut.isEmpty(), qPrintable(signedOut));

  // --- The private upload, reviewed file by file ------------------------------------------------
  session().reviewEnrollment(*skill(skillMD), notesMetadata(), std::nullopt);
  QVERIFY(harness.waitFor([&] { return session().review().has_value(); }, 60s));
  QVERIFY2(!session().message(), session().message().value_or("").c_str());
  // As the account page presents it: a window-modal sheet closed when the
  // session's review is gone.
  QPointer<BundleApprovalView> approval = new BundleApprovalView(session(), *session().review(), window);
  approval->setAttribute(Qt::WA_DeleteOnClose);
  connect(&session(), &PersonalSyncSession::reviewChanged, approval, [&] {
    if (!session().review() && approval) approval->close();
  });
  approval->open();
  QVERIFY(harness.waitFor([&] { return harness.shown("bundleApproval") && harness.shown("fileList"); }));
  QVERIFY(harness.clickRow("fileList", QStringLiteral("SKILL.md")));
  QVERIFY(harness.waitFor([&] { return textOf(harness.find("contentText")).contains("Keep the actions."); }));
  QVERIFY(textOf(harness.find("approveButton")) == QString::fromUtf8(BundleApprovalView::kApproveUpload));
  QVERIFY(!enabled("approveButton"));
  harness.shot("enrolment-review");
  QVERIFY(harness.click("acknowledgement"));
  QVERIFY(harness.waitFor([&] { return enabled("approveButton"); }));
  harness.shot("enrolment-acknowledged");
  QVERIFY(harness.click("approveButton"));
  QVERIFY(harness.waitFor([&] { return approval.isNull(); }));
  QVERIFY(idle());
  QVERIFY2(!session().message(), session().message().value_or("").c_str());
  session().sync(ruroz::SyncTrigger::manual);
  QVERIFY(idle());
  QVERIFY(harness.waitFor([&] { return cloudSkill().has_value(); }, 60s));
  const std::string skillID = cloudSkill()->skillId;

  // --- An edit saved through the library, reviewed and synced -------------------------------------
  QVERIFY(harness.waitFor([&] { return model.hostRecords().contains(skillMD.string()); }));
  const ruroz::HostLibrary library(*session().host());
  const std::string edited =
      "---\nname: tidy-notes\ndescription: Keeps meeting notes tidy.\n---\nSort the notes.\nKeep the actions.\n"
      "Send them round.\n";
  auto saved = library.save(model.hostRecords().at(skillMD.string()), edited);
  QVERIFY2(saved.has_value(), saved ? "" : saved.error().message().c_str());
  const auto state = session().syncState(*skill(skillMD));
  QVERIFY(state && state->cloudID() == skillID);
  session().reviewEnrollment(*skill(skillMD), notesMetadata(), skillID);
  QVERIFY(harness.waitFor([&] { return session().review().has_value(); }, 60s));
  session().approveReview();
  QVERIFY(idle());
  session().sync(ruroz::SyncTrigger::manual);
  QVERIFY(idle());
  QVERIFY(harness.waitFor([&] { return cloudSkill() && cloudSkill()->version > 1; }, 60s));

  // --- The skill's history: the older revision against the current one -----------------------------
  const SyncCloudSkill synced = *cloudSkill();
  session().openHistory(synced);
  QPointer<CloudHistoryView> history = new CloudHistoryView(session(), *model.options().prompts, window);
  history->setAttribute(Qt::WA_DeleteOnClose);
  connect(history, &QDialog::finished, &session(), [&] { session().clearHistory(); });
  history->open();
  QVERIFY(harness.waitFor([&] { return session().revisions().size() == 2 && !session().busy(); }, 60s));
  std::string older;
  for (const SyncRevision& revision : session().revisions())
    if (revision.revisionId != synced.currentRevisionId) older = revision.revisionId;
  QVERIFY(!older.empty());
  QVERIFY(harness.waitFor([&] { return revisionButton(older) && revisionButton(older)->isEnabled(); }));
  harness.shot("history");
  harness.clickOn(revisionButton(older));
  QVERIFY(harness.waitFor(
      [&] { return session().previewRevision() && session().previewRevision()->revisionId == older; }, 60s));
  QVERIFY(idle());
  QVERIFY(harness.waitFor([&] { return harness.click("modeChanges"); }));
  QVERIFY(harness.waitFor([&] { return harness.shown("changeLines"); }));
  QCOMPARE(textOf(harness.find("changeLines")), QString::fromUtf8("\u2212 7: Send them round."));
  harness.shot("history-changes");

  harness.answerNextAlert(QString::fromUtf8(CloudHistoryView::kRestoreAction));
  QVERIFY(harness.click("restoreButton"));
  QVERIFY(harness.waitFor(
      [&] {
        return session().message() == std::optional<std::string>(PersonalSyncSession::restoreQueuedText) &&
               harness.shown("historyMessage");
      },
      60s));
  QCOMPARE(harness.alertAnswers(), 1);
  harness.shot("history-restore-queued");
  QVERIFY(harness.click("doneButton"));
  QVERIFY(harness.waitFor([&] { return history.isNull(); }));
  QVERIFY(!session().historySkill());

  // --- The Connections screen in a window of its own --------------------------------------------------
  harness.gitHub().add_token(kToken, kLogin);
  auto* connections = new ConnectionsView(model, false);
  connections->setAttribute(Qt::WA_DeleteOnClose);
  connections->resize(640, 720);
  connections->show();
  QVERIFY(harness.waitFor([&] { return textOf(harness.find("gitHubStatus")) == ConnectionsView::kPublicOnly; }));
  QVERIFY(harness.waitFor([&] { return !textOf(harness.find("executableClaude")).contains("\u2026"); }));
  QVERIFY(harness.type("tokenField", kToken));
  QVERIFY(harness.click("connectGitHub"));
  QVERIFY(harness.waitFor([&] { return textOf(harness.find("gitHubStatus")) == QString("Connected as ") + kLogin; }));
  QVERIFY(textOf(harness.find("tokenField")).isEmpty());
  QCOMPARE(textOf(harness.find("connectionsMessage")), QString::fromUtf8(ConnectionsView::kConnected));
  harness.shot("connections");
  connections->close();
}

RUROZ_TEST(AccountWindowTest)
#include "account_window_test.moc"

// The review sheet and the recovery panel over presentations built field by
// field: their texts per case, the consent and busy gating, one approval at
// most, and the intents they send.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "brand.h"
#include "collections/collection_recovery_panel.h"
#include "collections/collection_review_view.h"
#include "group_fixture.h"
#include "group_view_helpers.h"
#include "qtest_main.h"
#include "screenshot.h"

using namespace group_fixture;
using Action = CollectionActionReview::Action;
using Kind = CollectionIntent::Kind;
using group_helpers::labelText;
using group_helpers::shows;
using group_helpers::texts;

namespace {

}  // namespace

class CollectionReviewTest : public QObject {
  Q_OBJECT

 private slots:
  void textsPerAction_data() {
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("explanation");
    QTest::addColumn<QString>("approve");  // empty: none offered
    QTest::addColumn<QString>("close");
    QTest::newRow("subscribe") << Action::subscribe << "Review subscription"
                               << "Consent to automatic published releases is separate from installation approval "
                                  "on each device. A new computer stays pending until you review its placement."
                               << "Subscribe to Published Releases"
                               << "Cancel Review";
    QTest::newRow("install") << Action::install << "Review installation on this computer"
                             << "Approve this exact collection, destination and mapping for this computer. Existing "
                                "files are revalidated by the session before any change."
                             << "Approve This Computer’s Installation"
                             << "Cancel Review";
    QTest::newRow("personalCopy") << Action::personalCopy << "Review independent personal copy"
                                  << "Makes your own copy of the skill, noting where it came from. Your copy isn’t "
                                     "synced, and your subscription doesn’t change."
                                  << "Create Independent Copy"
                                  << "Cancel Review";
    QTest::newRow("stop") << Action::stop << "Stop management on this computer"
                          << "Stops automatic management on this computer. Your subscription and all local files "
                             "remain."
                          << "Stop Local Management"
                          << "Cancel Review";
    QTest::newRow("unsubscribe") << Action::unsubscribe << "Unsubscribe from this collection"
                                 << "Stops local management and queues unsubscribe for your account. Local files "
                                    "remain. Other devices learn the change when they connect."
                                 << "Unsubscribe"
                                 << "Cancel Review";
    QTest::newRow("inspect") << Action::inspect << "Inspect exact published release"
                             << "Inspect this complete exact release. Reading does not subscribe or approve "
                                "installation."
                             << ""
                             << "Done";
    QTest::newRow("compare") << Action::compare << "Compare exact releases"
                             << "Inspect both complete, exact releases. This does not change your desired release or "
                                "install files."
                             << ""
                             << "Done";
    QTest::newRow("rollback") << Action::rollback << "Review recovery rollback"
                              << "Preserves the interrupted current tree at the exact location below, restores the "
                                 "reviewed original files and stops management. This is not an update success. "
                                 "Rollback has no automatic undo; retained versions require separate review."
                              << "Preserve Current Files & Roll Back"
                              << "Cancel Review";
  }
  void textsPerAction() {
    QFETCH(Action, action);
    QFETCH(QString, title);
    QFETCH(QString, explanation);
    QFETCH(QString, approve);
    QFETCH(QString, close);
    SentIntents sent;
    CollectionReviewView sheet(actionReview(action), false, std::nullopt, sent.send());
    QCOMPARE(sheet.objectName(), "collectionReview");
    QCOMPARE(labelText(sheet, "reviewTitle"), title);
    QCOMPARE(labelText(sheet, "reviewExplanation"), explanation);
    QCOMPARE(sheet.findChild<QPushButton*>("closeReview")->text(), close);
    QCOMPARE(sheet.findChild<QPushButton*>("closeReview")->toolTip(),
             "Closes the review. No approval is sent; an already submitted operation is not undone.");
    auto* approveButton = sheet.findChild<QPushButton*>("approveReview");
    // The title as read out; shown with "&" doubled so that it is no mnemonic mark.
    QCOMPARE(approveButton ? approveButton->accessibleName() : QString(), approve);
    if (approveButton) QCOMPARE(approveButton->text(), QString(approve).replace("&", "&&"));
    QCOMPARE(sheet.findChild<QCheckBox*>("consent") != nullptr, !approve.isEmpty());
    if (approveButton) QVERIFY(approveButton->isDefault());
    // The mapping box belongs to an installation only, whatever else carries mappings.
    QCOMPARE(sheet.findChild<QGroupBox*>("agentMapping") != nullptr, action == Action::install);
    QCOMPARE(sheet.minimumSize(), QSize(420, 440));
    QCOMPARE(sheet.size(), QSize(760, 700));
    QVERIFY(sent.intents.empty());
  }

  void agentMappingAndNotes() {
    SentIntents sent;
    CollectionReviewView sheet(actionReview(Action::install), false, std::nullopt, sent.send());
    auto* box = sheet.findChild<QGroupBox*>("agentMapping");
    QCOMPARE(box->title(), "Agent mapping");
    QCOMPARE(labelText(*box, "agentEvidence"), "Connects 1 skill to Claude and Codex");
    QCOMPARE(texts(*box, "separateRootSupport"),
             QStringList({"Separate-root support declared", "Separate-root support not declared"}));
    QCOMPARE(labelText(*box, "supportCaption"),
             "Support declarations do not prove agent availability. Installation and report acknowledgement do not "
             "reload a running agent.");
    QCOMPARE(texts(sheet, "reviewNoteText"),
             QStringList({"Subscription desired release: " + QString(kRelease), "Installs: writer."}));
    QCOMPARE(sheet.findChildren<QWidget*>("reviewVersion").size(), 1);
    QVERIFY(sheet.findChild<QWidget*>("reviewedDestination"));

    // No mappings and no evidence: the box still shows, files only.
    CollectionActionReview bare = actionReview(Action::install);
    bare.mappings.clear();
    bare.confirmedAgentEvidence.reset();
    CollectionReviewView filesOnly(bare, false, std::nullopt, sent.send());
    auto* emptyBox = filesOnly.findChild<QGroupBox*>("agentMapping");
    QVERIFY(emptyBox);
    QCOMPARE(labelText(*emptyBox, "agentEvidence"), "Files only · not connected to your agents");
    QVERIFY(emptyBox->findChildren<QLabel*>("separateRootSupport").isEmpty());
    QVERIFY(emptyBox->findChild<QLabel*>("supportCaption"));
  }

  // Each sheet opens heard with what it does, on its consent box (its Done
  // where nothing is approved), also when it opens while the session is
  // still busy and its window becomes active only then; Tab goes on to the
  // buttons, and only then into the ids, paths and files.
  void opensOnItsFirstStopBeforeTheIdsAndFiles_data() {
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("busy");
    for (const auto& [name, action] : {std::pair{"subscribe", Action::subscribe}, {"install", Action::install},
                                       {"stop", Action::stop}, {"unsubscribe", Action::unsubscribe},
                                       {"inspect", Action::inspect}})
      for (const bool busy : {false, true})
        QTest::addRow("%s%s", name, busy ? ", opened busy" : "") << action << busy;
  }
  void opensOnItsFirstStopBeforeTheIdsAndFiles() {
    QFETCH(Action, action);
    QFETCH(bool, busy);
    SentIntents sent;
    CollectionReviewView sheet(actionReview(action), busy, std::nullopt, sent.send());
    sheet.open();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    sheet.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&sheet));
    QWidget* consent = sheet.findChild<QCheckBox*>("consent");
    QWidget* approve = sheet.findChild<QPushButton*>("approveReview");
    QWidget* close = sheet.findChild<QPushButton*>("closeReview");
    QWidget* first = consent ? consent : close;
    QTRY_COMPARE(QApplication::focusWidget(), first);
    QCOMPARE(sheet.accessibleDescription(), labelText(sheet, "reviewExplanation"));
    // The session done: the box is on, the focus still on it.
    sheet.setState(false, std::nullopt);
    QCOMPARE(QApplication::focusWidget(), first);
    QVERIFY(first->isEnabled());
    std::vector<QWidget*> order;
    for (QWidget* at = first; order.size() < 3; at = at->nextInFocusChain())
      if ((at->focusPolicy() & Qt::TabFocus) && at->isVisible()) order.push_back(at);
    const std::vector<QWidget*> leading =
        consent ? std::vector<QWidget*>{consent, approve, close} : std::vector<QWidget*>{close};
    QVERIFY(std::equal(leading.begin(), leading.end(), order.begin()));
    if (!consent) {
      QVERIFY(sheet.findChild<QWidget*>("reviewContent")->isAncestorOf(order[1]));
      return;
    }
    // Past the buttons, only the content, never a button of the sheet again.
    QWidget* content = sheet.findChild<QWidget*>("reviewContent");
    int contentStops = 0;
    for (QWidget* at = close->nextInFocusChain(); at != consent; at = at->nextInFocusChain())
      if ((at->focusPolicy() & Qt::TabFocus) && at->isVisible()) {
        QVERIFY2(content->isAncestorOf(at), qPrintable(at->objectName()));
        ++contentStops;
      }
    QVERIFY(contentStops > 0);
  }

  void consentBusyAndOneApproval() {
    SentIntents sent;
    CollectionReviewView sheet(actionReview(Action::install), false, std::nullopt, sent.send());
    sheet.setWindowModality(Qt::ApplicationModal);
    sheet.open();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    auto* consent = sheet.findChild<QCheckBox*>("consent");
    auto* approve = sheet.findChild<QPushButton*>("approveReview");
    auto* close = sheet.findChild<QPushButton*>("closeReview");
    QCOMPARE(sheet.focusWidget(), consent);
    QCOMPARE(consent->text(), "I reviewed the exact files, locations and consequences above");
    QVERIFY(!approve->isEnabled());
    // Greyed, it is heard with what it waits for; then with what it does.
    QCOMPARE(approve->accessibleDescription(),
             "Available once \u201cI reviewed the exact files, locations and consequences above\u201d is ticked.");
    QVERIFY(!shows(sheet, "submittedLine"));

    consent->click();
    QVERIFY(approve->isEnabled());
    consent->click();
    QVERIFY(!approve->isEnabled());
    consent->click();
    sheet.setState(true, std::nullopt);
    QVERIFY(!approve->isEnabled() && !consent->isEnabled() && !close->isEnabled());
    sheet.setState(false, std::nullopt);
    QVERIFY(approve->isEnabled() && consent->isChecked());
    shot(sheet, "CollectionReviewTest", "install-consented");

    // Two quick clicks: one approval.
    QTest::mouseClick(approve, Qt::LeftButton);
    QTest::mouseClick(approve, Qt::LeftButton);
    approve->click();
    QCOMPARE(sent.intents, (std::vector{CollectionIntent::of(Kind::approve, std::string(kReviewID))}));
    QVERIFY(sheet.submitted());
    QVERIFY(!approve->isEnabled() && !consent->isEnabled());
    QVERIFY(shows(sheet, "submittedLine"));
    QCOMPARE(labelText(sheet, "submittedText"), "Approval intent sent · awaiting session result");

    // A failure after the approval: red text and the follow-up; still no second approval.
    sheet.setState(false, "The service could not be reached. Local files and pending changes are preserved.");
    QVERIFY(shows(sheet, "reviewError"));
    QCOMPARE(labelText(sheet, "reviewError"),
             "The service could not be reached. Local files and pending changes are preserved.");
    QCOMPARE(sheet.findChild<QLabel*>("reviewError")->palette().color(QPalette::WindowText), QColor(Qt::red));
    QCOMPARE(labelText(sheet, "reviewErrorNote"),
             "Approval did not establish success. Close this review and request a fresh review before retrying.");
    QVERIFY(!approve->isEnabled());
    shot(sheet, "CollectionReviewTest", "install-submitted-error");

    // Closing still asks to cancel, with the id; the sheet stays until its presenter closes it.
    close->click();
    QCOMPARE(sent.intents.back(), CollectionIntent::of(Kind::cancelReview, std::string(kReviewID)));
    QCOMPARE(sent.intents.size(), 2u);
    QVERIFY(sheet.isVisible());
  }

  void errorBeforeApprovalKeepsApproval() {
    SentIntents sent;
    CollectionReviewView sheet(actionReview(Action::subscribe), false, "Earlier failure.", sent.send());
    QVERIFY(shows(sheet, "reviewError") && shows(sheet, "reviewErrorNote"));
    sheet.findChild<QCheckBox*>("consent")->click();
    QVERIFY(sheet.findChild<QPushButton*>("approveReview")->isEnabled());
    QCOMPARE(sheet.findChild<QPushButton*>("approveReview")->accessibleDescription(),
             "Sends one explicit approval for this exact review");
  }

  void notClosableWhileBusy() {
    SentIntents sent;
    CollectionReviewView sheet(actionReview(Action::inspect), true, std::nullopt, sent.send());
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QTest::keyClick(&sheet, Qt::Key_Escape);
    QVERIFY(!sheet.close());
    QVERIFY(sheet.isVisible());
    sheet.setState(false, std::nullopt);
    // Escape presses the close button: a cancel request, and the sheet stays for its presenter.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    QTRY_COMPARE(sent.intents, (std::vector{CollectionIntent::of(Kind::cancelReview, std::string(kReviewID))}));
    QVERIFY(sheet.isVisible());
    QVERIFY(sheet.close());
  }

  void rollback() {
    SentIntents sent;
    // Without the verified detail only "Cancel Review" remains; the panel shows the journal.
    CollectionActionReview bare = actionReview(Action::rollback);
    bare.recovery->review.reset();
    bare.destination.reset();
    CollectionReviewView withoutDetail(bare, false, std::nullopt, sent.send());
    QVERIFY(!withoutDetail.findChild<QCheckBox*>("consent"));
    QVERIFY(!withoutDetail.findChild<QPushButton*>("approveReview"));
    QCOMPARE(withoutDetail.findChild<QPushButton*>("closeReview")->text(), "Cancel Review");
    QVERIFY(withoutDetail.findChild<QLabel*>("recoveryIssue"));
    QVERIFY(!withoutDetail.findChild<QPushButton*>("requestRecoveryReview")->isEnabled());

    CollectionReviewView withDetail(actionReview(Action::rollback), false, std::nullopt, sent.send());
    auto* panel = withDetail.findChild<CollectionRecoveryPanel*>("recoveryPanel");
    QVERIFY(panel->findChild<QWidget*>("currentFiles") && panel->findChild<QWidget*>("restoredFiles"));
    QVERIFY(!panel->findChild<QPushButton*>("requestRecoveryReview")->isEnabled());
    QVERIFY(!withDetail.findChild<QWidget*>("communityID"));
    withDetail.findChild<QCheckBox*>("consent")->click();
    QVERIFY(withDetail.findChild<QPushButton*>("approveReview")->isEnabled());
    shot(withDetail, "CollectionReviewTest", "rollback");
    QVERIFY(sent.intents.empty());
  }

  // The buttons stand 12 below the consent tick, right-aligned: side by side
  // while both fit, else the close button above the approve button, 10 apart.
  void footerButtonsRowOrStacked() {
    SentIntents sent;
    CollectionReviewView sheet(actionReview(Action::rollback), false, std::nullopt, sent.send());
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    auto* footer = sheet.findChild<QWidget*>("reviewFooter");
    auto* consent = sheet.findChild<QCheckBox*>("consent");
    auto* close = sheet.findChild<QPushButton*>("closeReview");
    auto* approve = sheet.findChild<QPushButton*>("approveReview");
    const auto box = [footer](QWidget* w) { return QRect(w->mapTo(footer, QPoint(0, 0)), w->size()); };
    const int right = footer->width() - 20;

    QTRY_COMPARE(box(close).top(), box(approve).top());
    QCOMPARE(box(close).top() - box(consent).bottom() - 1, 12);
    QCOMPARE(box(approve).left() - box(close).right() - 1, 10);
    QCOMPARE(box(approve).right() + 1, right);
    shot(sheet, "CollectionReviewTest", "footer-row");

    // Larger text at the narrowest width: the two no longer fit side by side.
    QFont large = sheet.font();
    large.setPointSizeF(large.pointSizeF() * 1.5);
    sheet.setFont(large);
    sheet.resize(sheet.minimumWidth(), 700);
    const int available = footer->contentsRect().width() - 40;
    QTRY_VERIFY(footer->width() == sheet.width());
    QVERIFY(close->sizeHint().width() + 10 + approve->sizeHint().width() > available);
    QVERIFY(approve->sizeHint().width() <= available);
    QTRY_VERIFY(box(approve).top() > box(close).top());
    QCOMPARE(box(close).top() - box(consent).bottom() - 1, 12);
    QCOMPARE(box(approve).top() - box(close).bottom() - 1, 10);
    QCOMPARE(box(close).right() + 1, footer->width() - 20);
    QCOMPARE(box(approve).right() + 1, footer->width() - 20);
    QCOMPARE(box(close).width(), close->sizeHint().width());
    shot(sheet, "CollectionReviewTest", "footer-stacked");

    sheet.resize(1400, 700);
    QTRY_COMPARE(box(close).top(), box(approve).top());
  }
};

class RecoveryPanelTest : public QObject {
  Q_OBJECT

 private slots:
  void cases_data() {
    QTest::addColumn<bool>("requiresReview");
    QTest::addColumn<bool>("detail");
    QTest::addColumn<QString>("issue");  // empty: none
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shownIssue");  // empty: no issue line
    QTest::addColumn<bool>("button");
    const QString blocked = "Recovery needs review · automatic changes blocked";
    const QString retained = "Retained recovery versions";
    const QString fixed =
        "A verified recovery review is not available. Preserve all versions and obtain manual review.";
    QTest::newRow("needs review, no detail") << true << false << "" << blocked << fixed << true;
    QTest::newRow("needs review, issue") << true << false << "Backup damaged." << blocked << "Backup damaged." << true;
    QTest::newRow("needs review, detail") << true << true << "" << blocked << "" << true;
    QTest::newRow("retained, no detail") << false << false << "" << retained << "" << false;
    QTest::newRow("retained, detail") << false << true << "" << retained << "" << false;
  }
  void cases() {
    QFETCH(bool, requiresReview);
    QFETCH(bool, detail);
    QFETCH(QString, issue);
    QFETCH(QString, title);
    QFETCH(QString, shownIssue);
    QFETCH(bool, button);
    CollectionRecoveryPresentation recovery = recoveryPresentation(requiresReview, detail);
    if (!issue.isEmpty()) recovery.issue = issue.toStdString();
    SentIntents sent;
    CollectionRecoveryPanel panel(recovery, false, sent.send());
    QCOMPARE(panel.objectName(), "recoveryPanel");
    QCOMPARE(panel.title(), title);
    QCOMPARE(panel.findChild<QLabel*>("recoveryIssue") ? labelText(panel, "recoveryIssue") : QString(), shownIssue);
    QCOMPARE(panel.findChild<QLabel*>("recoveryWarning") != nullptr, !shownIssue.isEmpty());
    QCOMPARE(panel.findChild<QWidget*>("currentFiles") != nullptr, detail);
    QCOMPARE(panel.findChild<QWidget*>("restoredFiles") != nullptr, detail);
    QCOMPARE(panel.findChild<QWidget*>("restoreDestination") != nullptr, detail);
    auto* request = panel.findChild<QPushButton*>("requestRecoveryReview");
    QCOMPARE(request != nullptr, button);
    if (request) QCOMPARE(request->text(), "Request Exact Recovery Review…");
    QCOMPARE(panel.findChild<QLabel*>("recoveryCallout") ? labelText(panel, "recoveryCallout") : QString(),
             button ? QString()
                    : "Retained versions are available for inspection. This journal does not currently require "
                      "recovery.");
    if (!shownIssue.isEmpty()) {
      const QColor orange = ruroz::Brand::attention(panel.palette());
      QCOMPARE(panel.findChild<QLabel*>("recoveryIssue")->palette().color(QPalette::WindowText), orange);
    }
    QVERIFY(sent.intents.empty());
  }

  void locationRows() {
    SentIntents sent;
    CollectionRecoveryPresentation bare = recoveryPresentation();
    bare.paths.clear();
    CollectionRecoveryPanel minimal(bare, false, sent.send());
    QVERIFY(minimal.findChild<QWidget*>("journalID") && minimal.findChild<QWidget*>("backupLocation"));
    for (const char* name : {"affectedLocation", "stagedLocation", "preservedLocation"})
      QVERIFY2(!minimal.findChild<QWidget*>(name), name);

    CollectionRecoveryPresentation full = recoveryPresentation();
    full.paths.push_back("/home/ada/Collections/Core/reader");
    full.stagedDirectory = "/home/ada/staged";
    full.preservedDirectories = {"/home/ada/kept-1", "/home/ada/kept-2"};
    CollectionRecoveryPanel panel(full, false, sent.send());
    QCOMPARE(panel.findChildren<QWidget*>("affectedLocation").size(), 2);
    QCOMPARE(panel.findChildren<QWidget*>("stagedLocation").size(), 1);
    QCOMPARE(panel.findChildren<QWidget*>("preservedLocation").size(), 2);
  }

  void requestAndBusy() {
    SentIntents sent;
    CollectionRecoveryPanel panel(recoveryPresentation(), true, sent.send());
    auto* request = panel.findChild<QPushButton*>("requestRecoveryReview");
    QVERIFY(!request->isEnabled());
    panel.setBusy(false);
    request->click();
    QCOMPARE(sent.intents, (std::vector{CollectionIntent::of(Kind::reviewRecovery, std::string(kJournal))}));
  }
};

RUROZ_TEST(CollectionReviewTest)
RUROZ_TEST(RecoveryPanelTest)
#include "review_views_test.moc"

// The approval sheet over real reviews from this computer's host signed in
// to the cloud stand-in: what it shows of each kind of review, when its
// approve button works, that approving applies the review once and that
// every other way of closing sends nothing and drops the review. Display-only
// cases run over a session without a host.
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "account_fixture.h"
#include "account_view_helpers.h"
#include "brand.h"
#include "bundle_approval_view.h"
#include "bundle_inspector.h"
#include "provenance.h"
#include "qtest_main.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"
#include "screenshot.h"

using account_fixture::patience;
using account_helpers::oneFile;
using account_helpers::shows;
using account_helpers::text;
using ruroz::BundleApprovalView;
using ruroz::BundleInspector;
using ruroz::PersonalSyncSession;
using ruroz::qtext;
using ruroz::SyncMetadata;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
namespace fs = std::filesystem;

namespace {

constexpr auto kScript = "#!/bin/sh\necho noted\n";

SyncMetadata notesMetadata() {
  SyncMetadata m{"Notes", "Takes notes.", {}};
  m.provenance.sourceUrl = "https://example.com/notes";
  m.provenance.license = "MIT";
  return m;
}

// A sheet as its owner shows it, deleted with the test.
std::unique_ptr<BundleApprovalView> openApproval(PersonalSyncSession& session,
                                                 const PersonalSyncSession::Review& review) {
  auto sheet = std::make_unique<BundleApprovalView>(session, review);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->open();
  return sheet;
}

QColor textColor(const QLabel& label) { return label.palette().color(QPalette::WindowText); }

}  // namespace

class BundleApprovalTest : public QObject {
  Q_OBJECT

  account_fixture::SignedIn f;

  void start() {
    const std::string failed = f.start();
    QVERIFY2(failed.empty(), failed.c_str());
  }

  // A fresh enrolment review of the skill in the session; empty, or what
  // failed.
  std::string review(const ruroz::Skill& skill) {
    if (!f.act([&] { f.session->reviewEnrollment(skill, notesMetadata(), std::nullopt); })) return "review timed out";
    if (!f.session->review()) return "no review: " + f.session->message().value_or("");
    return "";
  }

 private:
  // The account the reviews are made for, and a recovery copy's review of
  // one file into `destination`.
  static ruroz::SyncAccount reviewsAccount() {
    return *ruroz::SyncAccount::create("a1a1a1a1-0000-4000-8000-000000000001", "d1d1d1d1-0000-4000-8000-000000000001");
  }
  static ruroz::SyncRecoveryCopyReview recoveryCopy(const fs::path& destination) {
    return ruroz::SyncRecoveryCopyReview::presenting(reviewsAccount(), "op-1", oneFile("# Notes\n"), notesMetadata(),
                                                     destination);
  }

 private slots:
  void init() { f.setUp(); }
  void cleanup() { f.tearDown(); }

  void anEnrolmentIsApprovedOnlyOnceTickedAndWhileIdle() {
    start();
    if (QTest::currentTestFailed()) return;
    const ruroz::Skill skill = f.writeSkill("notes", "Takes notes.", {{"scripts/run.sh", kScript, true}});
    const std::string failed = review(skill);
    QVERIFY2(failed.empty(), failed.c_str());
    const auto& enrollment = std::get<PersonalSyncSession::Review::Enrollment>(f.session->review()->value).review;
    auto sheet = openApproval(*f.session, *f.session->review());

    QCOMPARE(text(*sheet, "approvalTitle"), QString("Notes"));
    QCOMPARE(text(*sheet, "approvalDescription"), qtext(enrollment.description()));
    QVERIFY(text(*sheet, "approvalDescription").startsWith("Upload all 2 files ("));
    QVERIFY(!shows(*sheet, "editNote"));
    QVERIFY(!shows(*sheet, "replaceWarning"));
    QCOMPARE(text(*sheet, "provenanceSource"), QString("Source: https://example.com/notes"));
    auto* inspector = sheet->findChild<BundleInspector*>("bundleInspector");
    QVERIFY(inspector);
    QCOMPARE(inspector->bundle(), enrollment.bundle());
    QVERIFY(!inspector->comparison());
    QVERIFY(sheet->minimumWidth() >= 800 && sheet->minimumHeight() >= 650);

    auto* tick = sheet->findChild<QCheckBox*>("acknowledgement");
    auto* approve = sheet->findChild<QPushButton*>("approveButton");
    QVERIFY(tick && approve);
    QCOMPARE(tick->text(), QString(BundleApprovalView::kAcknowledgement));
    QCOMPARE(approve->text(), QString(BundleApprovalView::kApproveUpload));
    QVERIFY(approve->isDefault());
    QVERIFY(!tick->isChecked());
    QVERIFY(!approve->isEnabled());
    // Greyed, it is heard with what it waits for, until that is given.
    QCOMPARE(approve->accessibleDescription(),
             QString("Available once \u201c") + BundleApprovalView::kAcknowledgement + "\u201d is ticked.");
    QVERIFY(!shows(*sheet, "approvalProgress"));
    QVERIFY(!shows(*sheet, "approvalMessage"));
    tick->click();
    QVERIFY(approve->isEnabled());
    QCOMPARE(approve->accessibleDescription(), QString());

    // A sync held at the service keeps the session busy: the ticked button
    // waits, the progress shows between Cancel and the button.
    f.cloud->add_fault("GET", "/api/native/v1/sync/changes", 1, Fault::hold());
    f.session->sync(ruroz::SyncTrigger::manual);
    QVERIFY(f.session->busy());
    QVERIFY(!approve->isEnabled());
    QVERIFY(shows(*sheet, "approvalProgress"));
    QTRY_VERIFY_WITH_TIMEOUT(f.cloud->held() == 1, patience);
    auto* progress = sheet->findChild<QProgressBar*>("approvalProgress");
    auto* cancel = sheet->findChild<QPushButton*>("cancelButton");
    const auto left = [&](QWidget* w) { return w->mapTo(sheet.get(), QPoint(0, 0)).x(); };
    QVERIFY(left(cancel) < left(progress) && left(progress) < left(approve));
    shot(*sheet, "BundleApprovalTest", "enrolment-busy");
    f.relay->clear();
    approve->click();
    QCOMPARE(f.count("operation.apply"), 0);
    f.cloud->release();
    QTRY_VERIFY_WITH_TIMEOUT(!f.session->busy(), patience);
    QVERIFY(approve->isEnabled());
    QVERIFY(!shows(*sheet, "approvalProgress"));
    QVERIFY(f.session->review());
    shot(*sheet, "BundleApprovalTest", "enrolment");

    // Approving applies the review once; closing the sheet is its owner's.
    f.relay->clear();
    QVERIFY(f.act([&] { approve->click(); }));
    QCOMPARE(f.count("operation.apply"), 1);
    QVERIFY(!f.session->review());
    QVERIFY2(!f.session->message(), f.session->message().value_or("").c_str());
    QVERIFY(sheet->isVisible());
    sheet->reject();
    QVERIFY(!f.session->review());
  }

  void everyOtherCloseDropsTheReviewAndSendsNothing() {
    start();
    if (QTest::currentTestFailed()) return;
    const ruroz::Skill skill = f.writeSkill("notes", "Takes notes.");
    struct Case {
      const char* name;
      std::function<void(BundleApprovalView&)> close;
    };
    const Case cases[] = {
        {"Cancel", [](BundleApprovalView& s) { s.findChild<QPushButton*>("cancelButton")->click(); }},
        {"Escape", [](BundleApprovalView& s) { QTest::keyClick(&s, Qt::Key_Escape); }},
        {"the window's close", [](BundleApprovalView& s) { s.close(); }},
        {"the owner's close", [](BundleApprovalView& s) { s.done(QDialog::Rejected); }},
    };
    for (const Case& c : cases) {
      const std::string failed = review(skill);
      QVERIFY2(failed.empty(), failed.c_str());
      auto sheet = openApproval(*f.session, *f.session->review());
      QVERIFY(QTest::qWaitForWindowExposed(sheet.get()));
      sheet->findChild<QCheckBox*>("acknowledgement")->click();
      f.relay->clear();
      c.close(*sheet);
      QTRY_VERIFY2_WITH_TIMEOUT(!sheet->isVisible(), c.name, patience);
      QVERIFY2(!f.session->review(), c.name);
      QVERIFY2(!f.session->hostReviewToken(), c.name);
      QVERIFY2(f.relay->methods().empty(), c.name);
    }
  }

  // The session took up another review while this sheet stayed open: the
  // sheet neither applies nor drops it.
  void aNewerReviewIsLeftAlone() {
    start();
    if (QTest::currentTestFailed()) return;
    const ruroz::Skill first = f.writeSkill("notes", "Takes notes.");
    const ruroz::Skill second = f.writeSkill("diary", "Keeps a diary.");
    std::string failed = review(first);
    QVERIFY2(failed.empty(), failed.c_str());
    auto sheet = openApproval(*f.session, *f.session->review());
    failed = review(second);
    QVERIFY2(failed.empty(), failed.c_str());
    const std::string newer = f.session->review()->id();
    QVERIFY(newer != sheet->review().id());

    sheet->findChild<QCheckBox*>("acknowledgement")->click();
    f.relay->clear();
    sheet->findChild<QPushButton*>("approveButton")->click();
    sheet->close();
    QVERIFY(f.relay->methods().empty());
    QVERIFY(f.session->review());
    QCOMPARE(f.session->review()->id(), newer);
    QVERIFY(f.session->hostReviewToken());
  }

  // Another computer uploads a skill; this one installs it, then reviews it
  // again over the installed folder.
  void anInstallationWarnsOnlyWhenItReplacesFiles() {
    start();
    if (QTest::currentTestFailed()) return;
    const fs::path otherLibrary = f.sandbox.root / "library-b";
    ruroz::EngineClient* other = f.otherDevice(otherLibrary);
    QVERIFY(other);
    const std::string id = account_fixture::SignedIn::enrolOn(
        *other,
        account_fixture::SignedIn::writeSkillIn(otherLibrary, "notes", "Takes notes.",
                                                {{"scripts/run.sh", kScript, true}}),
        notesMetadata());
    QVERIFY(!id.empty());
    QVERIFY(f.host->call("sync.once", ruroz::JSONValue::object()));
    const std::string refreshed = f.refresh();
    QVERIFY2(refreshed.empty(), refreshed.c_str());
    const auto skill = f.cloudSkill(id);
    QVERIFY(skill);
    const fs::path destination = f.sandbox.library / ".agents/skills/notes";

    struct Case {
      const char* name;
      bool replaces;
    };
    for (const Case c : {Case{"a new folder", false}, Case{"over the installed folder", true}}) {
      QVERIFY(f.act([&] { f.session->reviewInstallation(*skill, destination); }));
      QVERIFY2(f.session->review(), f.session->message().value_or(c.name).c_str());
      const auto& review = std::get<ruroz::SyncInstallReview>(f.session->review()->value);
      QCOMPARE(review.replacedBundle().has_value(), c.replaces);
      auto sheet = openApproval(*f.session, *f.session->review());
      QVERIFY(QTest::qWaitForWindowExposed(sheet.get()));

      QCOMPARE(text(*sheet, "approvalTitle"), QString("Notes"));
      QCOMPARE(text(*sheet, "provenanceLicense"), QString("License: MIT"));
      QCOMPARE(text(*sheet, "approvalDescription"),
               "Install exactly these files at " + qtext(destination.string()) + ".");
      QCOMPARE(sheet->findChild<QPushButton*>("approveButton")->text(),
               QString(BundleApprovalView::kApproveInstallation));
      QVERIFY2(shows(*sheet, "replaceWarning") == c.replaces, c.name);
      auto* inspector = sheet->findChild<BundleInspector*>("bundleInspector");
      QCOMPARE(inspector->bundle(), review.bundle());
      QCOMPARE(inspector->comparison(), review.replacedBundle());
      // The files it replaces are this computer's, and their choice says so.
      QCOMPARE(sheet->findChild<QWidget*>("modeCurrent")->accessibleName(),
               c.replaces ? QString("Current files \u00b7 On this computer") : QString());
      if (c.replaces) {
        auto* warning = sheet->findChild<QLabel*>("replaceWarningText");
        QCOMPARE(warning->text(), QString(BundleApprovalView::kReplaceWarning));
        QCOMPARE(textColor(*warning), ruroz::Brand::attention(sheet->palette()));
        auto* symbol = sheet->findChild<ruroz::SymbolView*>("replaceWarningSymbol");
        QVERIFY(symbol);
        QCOMPARE(symbol->symbol(), QString("exclamationmark.triangle"));
        shot(*sheet, "BundleApprovalTest", "installation-replacing");
        break;
      }
      sheet->findChild<QCheckBox*>("acknowledgement")->click();
      QVERIFY(f.act([&] { sheet->findChild<QPushButton*>("approveButton")->click(); }));
      QVERIFY2(!f.session->message(), f.session->message().value_or("").c_str());
      QVERIFY(fs::exists(destination / "scripts/run.sh"));
    }
  }

  // Reviews and failures that need no host: a recovery copy and an edit as
  // the sheet shows them, and a failed session call's message.
  void displayOnlyReviewsAndMessages() {
    auto session = session_tasks::session(nullptr, f.sandbox.library);
    const fs::path destination = f.sandbox.library / ".agents/skills/notes-copy";
    const PersonalSyncSession::Review copy{recoveryCopy(destination)};
    const PersonalSyncSession::Review edit{PersonalSyncSession::Review::Enrollment{
        ruroz::SyncEnrollmentReview::presenting(
            reviewsAccount(), {.id = "local-1", .path = (destination.parent_path() / "notes").string()},
            oneFile("# Notes\n"), notesMetadata(), {}, {}),
        "cloud-1"}};
    struct Case {
      const char* name;
      const PersonalSyncSession::Review& review;
      QString description;
      const char* approve;
      bool editNote;
    };
    const Case cases[] = {
        {"recovery copy", copy,
         "Create a new personal copy at " + qtext(destination.string()) +
             " and queue it for private sync. The original copy and preserved changes remain.",
         BundleApprovalView::kCreateCopy, false},
        {"reviewed edit", edit,
         qtext(std::get<PersonalSyncSession::Review::Enrollment>(edit.value).review.description()),
         BundleApprovalView::kApproveUpload, true},
    };
    for (const Case& c : cases) {
      session->setReview(c.review);
      auto sheet = openApproval(*session, c.review);
      QCOMPARE(text(*sheet, "approvalDescription"), c.description);
      QCOMPARE(sheet->findChild<QPushButton*>("approveButton")->text(), QString(c.approve));
      QVERIFY2(shows(*sheet, "editNote") == c.editNote, c.name);
      QVERIFY2(!shows(*sheet, "replaceWarning"), c.name);
      QVERIFY2(!sheet->findChild<BundleInspector*>("bundleInspector")->comparison(), c.name);
      if (c.editNote) QCOMPARE(text(*sheet, "editNote"), QString(BundleApprovalView::kEditNote));
      // Without a host token approving does nothing: the sheet stays, ticked.
      auto* tick = sheet->findChild<QCheckBox*>("acknowledgement");
      tick->click();
      sheet->findChild<QPushButton*>("approveButton")->click();
      QVERIFY2(sheet->isVisible() && tick->isChecked() && session->review(), c.name);
    }

    // A failed call's text shows in orange above the buttons, while set.
    auto sheet = openApproval(*session, copy);
    QVERIFY(!shows(*sheet, "approvalMessage"));
    session->reviewEnrollment(f.writeSkill("notes", "Takes notes."), notesMetadata(), std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(!session->busy(), patience);
    QVERIFY(session->message());
    QVERIFY(shows(*sheet, "approvalMessage"));
    auto* message = sheet->findChild<QLabel*>("approvalMessage");
    QCOMPARE(message->text(), qtext(*session->message()));
    QCOMPARE(textColor(*message), ruroz::Brand::attention(sheet->palette()));
    QCOMPARE(message->font().pointSizeF(), ruroz::Style::font(ruroz::Style::Text::callout).pointSizeF());
    shot(*sheet, "BundleApprovalTest", "recovery-copy-message");
    session->setMessage(std::nullopt);
    QVERIFY(!shows(*sheet, "approvalMessage"));
  }

  // The sheet opens heard with what approving does and on its consent box;
  // Tab goes on to Approve and Cancel before the files' stops.
  void theConsentComesBeforeTheFiles() {
    auto session = session_tasks::session(nullptr, f.sandbox.library);
    const fs::path destination = f.sandbox.library / ".agents/skills/notes-copy";
    const PersonalSyncSession::Review copy{recoveryCopy(destination)};
    session->setReview(copy);
    auto sheet = openApproval(*session, copy);
    QVERIFY(QTest::qWaitForWindowExposed(sheet.get()));
    QCOMPARE(sheet->accessibleDescription(), text(*sheet, "approvalDescription"));
    auto* tick = sheet->findChild<QCheckBox*>("acknowledgement");
    QCOMPARE(sheet->focusWidget(), tick);
    tick->click();
    QStringList walked;
    for (int i = 0; i < 12 && (walked.isEmpty() || sheet->focusWidget() != tick); ++i) {
      QWidget* at = sheet->focusWidget();
      const bool inFiles = sheet->findChild<BundleInspector*>("bundleInspector")->isAncestorOf(at);
      walked << (inFiles ? QStringLiteral("files") : at->objectName());
      QTest::keyClick(at, Qt::Key_Tab);
    }
    QVERIFY2(walked.size() > 3, qPrintable(walked.join(", ")));
    QCOMPARE(walked.mid(0, 4), (QStringList{"acknowledgement", "approveButton", "cancelButton", "files"}));
  }

  void provenanceLines() {
    struct Case {
      const char* name;
      ruroz::SyncProvenance provenance;
      QStringList lines;  // source, author, licence, then the source version if shown
    };
    const Case cases[] = {
        {"nothing provided", {}, {"Source: Not provided", "Author: Not provided", "License: Not provided"}},
        {"empty values", {"", "", "", std::nullopt, std::nullopt}, {"Source: ", "Author: ", "License: "}},
        {"everything",
         {"https://example.com/a", "Ada", "MIT", "v2.1", "abababab-0000-4000-8000-000000000001"},
         {"Source: https://example.com/a", "Author: Ada", "License: MIT", "Source version: v2.1"}},
        {"an empty source version",
         {std::nullopt, "Bo", std::nullopt, "", std::nullopt},
         {"Source: Not provided", "Author: Bo", "License: Not provided", "Source version: "}},
    };
    const char* names[] = {"provenanceSource", "provenanceAuthor", "provenanceLicense", "provenanceSourceVersion"};
    for (const Case& c : cases) {
      std::unique_ptr<QWidget> column(ruroz::provenance({"Notes", "Takes <b>notes</b>.", c.provenance}));
      QCOMPARE(column->objectName(), QString("provenance"));
      QCOMPARE(text(*column, "provenanceDescription"), QString("Takes <b>notes</b>."));
      QStringList shown;
      for (const char* name : names)
        if (auto* line = column->findChild<QLabel*>(name)) shown << line->text();
      QVERIFY2(shown == c.lines, qPrintable(QString(c.name) + ": " + shown.join(" | ")));
      for (QLabel* line : column->findChildren<QLabel*>()) {
        QVERIFY2(line->textFormat() == Qt::PlainText, c.name);
        QVERIFY2(line->textInteractionFlags() & Qt::TextSelectableByMouse, c.name);
        QCOMPARE(line->font().pointSizeF(), ruroz::Style::font(ruroz::Style::Text::caption).pointSizeF());
        QCOMPARE(textColor(*line), ruroz::Style::labelColor(ruroz::Style::Label::secondary, column->palette()));
      }
    }
  }
};

RUROZ_TEST(BundleApprovalTest)
#include "bundle_approval_test.moc"

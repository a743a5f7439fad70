// The publication sheet: its permission prompt, the gate, the skill chooser,
// the draft form and its saving, and the publishing section, over a real
// host signed in to the cloud stand-in.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "account_outcome.h"
#include "collections/collection_exact_value.h"
#include "group_fixture.h"
#include "hosted_fixture.h"
#include "hosted_publication_view.h"
#include "hosted_view_parts.h"
#include "publishing_permission_prompt.h"
#include "qtest_main.h"
#include "recording_desktop.h"
#include "ruroz_skill_core/build_environment.h"
#include "ruroz_skill_core/records/record_rules.h"
#include "screenshot.h"

using hosted_fixture::patience;
using hosted_parts::enabled;
using hosted_parts::part;
using hosted_parts::q;
using hosted_parts::shows;
using ruroz::HostedDraft;
using ruroz::HostedOperation;
using ruroz::HostedPublicationView;
using ruroz::PersonalSyncSession;
using ruroz::PublishingPermissionPrompt;
using zevaved_testsupport::Fault;

namespace {

QString formText(const QWidget& root, const char* name) {
  if (auto* label = part<QLabel>(root, name)) return label->text();
  if (auto* button = part<QAbstractButton>(root, name)) return button->text();
  if (auto* field = part<QLineEdit>(root, name)) return field->text();
  if (auto* field = part<QPlainTextEdit>(root, name)) return field->toPlainText();
  return QStringLiteral("<none>");
}

// Replaces a line's text as one edit, as a paste does.
void replaceText(QLineEdit* field, const QString& text) {
  field->selectAll();
  field->insert(text);
}

// The params of the requests of this method the relay saw, in order.
std::vector<ruroz::JSONValue> sent(counting_relay::CountingRelay& relay, const std::string& method) {
  std::vector<ruroz::JSONValue> out;
  for (const auto& [name, params] : relay.requests())
    if (name == method) out.push_back(params);
  return out;
}

// The origin the session's issuer writes its public pages under.
std::string issuerOrigin(const PersonalSyncSession& session) {
  std::string origin = session.configuration()
                           .issuer()
                           .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                           .toString()
                           .toStdString();
  while (origin.ends_with('/')) origin.pop_back();
  return origin;
}

// The whole sheet, its scrolled column at full height, saved for a person
// to look at.
void shotWhole(QWidget& view, const char* testClass, const char* name) {
  const QSize before = view.size();
  auto* scroll = view.findChild<QScrollArea*>("publicationScroll");
  QWidget* column = scroll->widget();
  const int height = std::max(column->sizeHint().height(), column->heightForWidth(scroll->viewport()->width()));
  view.resize(before.width(), before.height() - scroll->viewport()->height() + height + 8);
  QCoreApplication::processEvents();
  shot(view, testClass, name);
  view.resize(before);
}

// Gives the loaded form the title "Shared Notes" (its address following)
// and a licence, which the synced skill's source leaves empty.
void fill(QWidget& view) {
  replaceText(view.findChild<QLineEdit*>("publicTitle"), QStringLiteral("Shared Notes"));
  view.findChild<QPlainTextEdit*>("publicLicense")->setPlainText(QStringLiteral("MIT"));
}

const QString kFormRefused = q("Check the title, summary, license and web address, then save again.");

}  // namespace

// --- The permission prompt -------------------------------------------------------------

class PermissionPromptTest : public QObject {
  Q_OBJECT

  hosted_fixture::HostedWorld world;

 private slots:
  void init() { world.setUp(); }
  void cleanup() { world.tearDown(); }

  // Which form shows and when its button can be pressed.
  void formsAndTheirDisabledStates() {
    QTemporaryDir home;
    auto session = group_fixture::hostlessSession(home.path().toStdString());
    PublishingPermissionPrompt prompt(*session);
    prompt.show();
    struct Case {
      const char* name;
      bool signedIn;
      bool available;
      bool detaching;
      bool busy;
      bool enabled;
    };
    const Case cases[] = {
        {"signed in", true, true, false, false, true},
        {"signed in, detaching from groups", true, true, true, false, true},
        {"signed in, busy", true, true, false, true, false},
        {"signed in, unavailable", true, false, false, false, false},
        {"signed out", false, true, false, false, true},
        {"signed out, detaching from groups", false, true, true, false, false},
        {"signed out, busy", false, true, false, true, false},
        {"signed out, unavailable", false, false, false, false, false},
    };
    for (const Case& c : cases) {
      session->setIdentity(c.signedIn
                               ? std::optional(ruroz::NativeAccountIdentity{group_fixture::kAccount, "Ada", "active"})
                               : std::nullopt);
      session->setAvailable(c.available);
      session->setGroupDetachWarning(c.detaching);
      if (c.busy) group_fixture::holdBusy(*session);
      const char* button = c.signedIn ? "allowPublishing" : "signInToPublish";
      const char* other = c.signedIn ? "signInToPublish" : "allowPublishing";
      QVERIFY2(shows(prompt, button) && !shows(prompt, other), c.name);
      QVERIFY2(enabled(prompt, button) == c.enabled, c.name);
      QCOMPARE(formText(prompt, "allowText"),
               q(c.signedIn ? "To publish skills, allow Zevaved to publish on your behalf. You\u2019ll confirm in your "
                              "browser. Your library and synced skills stay as they are."
                            : "Sign in to publish skills to the community. You\u2019ll confirm in your browser. Your "
                              "skills on this computer stay as they are."));
      if (c.busy) group_fixture::release(*session);
    }
    QCOMPARE(formText(prompt, "allowHeading"), q("Allow publishing"));
    QCOMPARE(formText(prompt, "allowNote"),
             q("Nothing is published until you choose a skill, preview it and confirm here."));
  }

  // The buttons ask the host to widen the sign-in, or to sign in for
  // publishing under this computer's name.
  void theButtonsAskForThePublishingGrant() {
    QVERIFY2(world.start({.grant = "standard", .syncSkill = false}).empty(), "the world did not start");
    PersonalSyncSession& session = world.session();
    QVERIFY(!session.publicationGrant() && session.identity());
    PublishingPermissionPrompt prompt(session);
    prompt.show();
    world.relay->clear();
    QVERIFY(world.act([&] { part<QPushButton>(prompt, "allowPublishing")->click(); }));
    const auto upgrade = sent(*world.relay, "auth.upgrade.begin");
    QCOMPARE(upgrade.size(), std::size_t{1});
    QCOMPARE(upgrade.front()["grant"].string(), std::optional<std::string>("publishing"));

    session.setIdentity(std::nullopt);
    world.relay->clear();
    QVERIFY(world.act([&] { part<QPushButton>(prompt, "signInToPublish")->click(); }));
    const auto login = sent(*world.relay, "auth.login.begin");
    QCOMPARE(login.size(), std::size_t{1});
    QCOMPARE(login.front()["deviceName"].string(), std::optional<std::string>("My Computer"));
    QCOMPARE(login.front()["grant"].string(), std::optional<std::string>("publishing"));
  }
};

// --- The sheet and its form ----------------------------------------------------------------

class PublicationSheetTest : public QObject {
  Q_OBJECT

  hosted_fixture::HostedWorld world;
  std::shared_ptr<ruroz_test::RecordingDesktop> desktop;

  std::unique_ptr<HostedPublicationView> sheet(std::optional<ruroz::SyncCloudSkill> skill) {
    auto view = std::make_unique<HostedPublicationView>(world.session(), std::move(skill), world.prompts, desktop);
    view->resize(HostedPublicationView::kMinimumWidth, HostedPublicationView::kMinimumHeight);
    view->show();
    return view;
  }
  // The sheet of the synced skill once its source is loaded.
  std::unique_ptr<HostedPublicationView> loadedSheet() {
    auto view = sheet(world.cloudSkill());
    const bool loaded =
        QTest::qWaitFor([&] { return !world.session().busy() && shows(*view, "sourceFields"); }, patience);
    if (!loaded) qWarning("the source did not load: %s", world.session().message().value_or("no message").c_str());
    return view;
  }
  void type(QWidget& view, const char* field, const QString& value) {
    if (auto* line = part<QLineEdit>(view, field))
      replaceText(line, value);
    else
      part<QPlainTextEdit>(view, field)->setPlainText(value);
  }

 private slots:
  void init() {
    world.setUp();
    desktop = std::make_shared<ruroz_test::RecordingDesktop>();
  }
  void cleanup() { world.tearDown(); }

  // The gate: the service off, no publishing grant, a device to reconnect;
  // and the warning lines at the foot.
  void theGate() {
    const QString unavailable =
        q("Publishing isn\u2019t available right now. Your skills on this computer aren\u2019t "
          "affected.");
    QVERIFY(world.start({.hostedOffered = false, .syncSkill = false}).empty());
    {
      auto view = sheet(std::nullopt);
      QVERIFY(shows(*view, "gateText") && !shows(*view, "permissionPrompt") && !shows(*view, "publicationForm"));
      QCOMPARE(formText(*view, "gateText"), unavailable);
      QCOMPARE(formText(*view, "sheetTitle"), q("Publish My Skill"));
    }
    world.tearDown();
    world.setUp();
    QVERIFY(world.start({.grant = "standard", .syncSkill = false}).empty());
    {
      auto view = sheet(std::nullopt);
      QVERIFY(!shows(*view, "gateText") && shows(*view, "permissionPrompt") && !shows(*view, "publicationForm"));
      QVERIFY(shows(*view, "allowPublishing"));
    }
    world.tearDown();
    world.setUp();
    QVERIFY(world.start().empty());
    auto view = loadedSheet();
    QCOMPARE(formText(*view, "sheetTitle"), q("Make Public on Zevaved"));
    QVERIFY(shows(*view, "publicationForm") && !shows(*view, "gateText") && !shows(*view, "permissionPrompt"));
    PersonalSyncSession& session = world.session();
    session.setDeviceRecovery(
        ruroz::SyncDeviceRecoveryReview::presenting(group_fixture::account(), group_fixture::account(), {}, {}));
    QVERIFY(shows(*view, "gateText") && !shows(*view, "publicationForm"));
    QCOMPARE(formText(*view, "gateText"),
             q("Open Account & Sync to finish reconnecting this computer, then come back here to publish."));
    session.setDeviceRecovery(std::nullopt);
    QVERIFY(shows(*view, "publicationForm"));

    QVERIFY(!shows(*view, "detachWarning") && !shows(*view, "cleanupWarning"));
    session.setGroupDetachWarning(true);
    session.setCleanupWarning(true);
    QCOMPARE(formText(*view, "detachWarning"),
             q("This computer didn\u2019t finish disconnecting from your groups. Open "
               "Account & Sync to fix this before signing in again."));
    QCOMPARE(formText(*view, "cleanupWarning"), q(PersonalSyncSession::cleanupWarningText));
    QVERIFY(shows(*view, "detachWarning") && shows(*view, "cleanupWarning"));
  }

  // A skill given to the sheet loads once the sign-in carries the
  // publishing grant, not before.
  void theGrantLoadsTheSkill() {
    QVERIFY(world.start().empty());
    PersonalSyncSession& session = world.session();
    session.setPublicationGrant(false);
    world.relay->clear();
    auto view = sheet(world.cloudSkill());
    QVERIFY(shows(*view, "permissionPrompt"));
    QTest::qWait(200);
    QCOMPARE(world.count("hosted.source"), 0L);
    session.setPublicationGrant(true);
    QVERIFY(QTest::qWaitFor([&] { return !session.busy() && shows(*view, "sourceFields"); }, patience));
    QCOMPARE(world.count("hosted.source"), 1L);
  }

  // Without a skill: active skills only, a new publication id per choice,
  // the chosen skill's source loaded into the form.
  void choosingASkill() {
    QVERIFY(world.start().empty());
    PersonalSyncSession& session = world.session();
    const auto status = session.status();
    world.relay->clear();
    auto view = sheet(std::nullopt);
    auto* chooser = part<QComboBox>(*view, "skillChooser");
    QVERIFY(chooser && shows(*view, "skillChooserRow"));
    QCOMPARE(chooser->count(), 2);
    QCOMPARE(chooser->itemText(0), q("Choose a skill"));
    const QString name = q(world.cloudSkill()->metadata.displayName);
    QCOMPARE(chooser->itemText(1), name);
    QVERIFY(!shows(*view, "loadSkill") && !shows(*view, "sourceFields") && !shows(*view, "refreshStatus"));
    QTest::qWait(200);
    QCOMPARE(world.count("hosted.source"), 0L);

    // A deleted cloud skill is not offered.
    session.setStatus(
        group_fixture::syncedStatus(world.skillFolder, std::nullopt,
                                    {group_fixture::cloudSkill("active"),
                                     group_fixture::cloudSkill("deleted", "99999999-9999-4999-8999-000000000001")}));
    QCOMPARE(chooser->count(), 2);
    QCOMPARE(chooser->itemText(1), q("Writer"));
    session.setStatus(status);

    const std::string first = view->freshID();
    chooser->setCurrentIndex(chooser->findText(name));
    // The sheet follows once the box has told its choice.
    QTRY_VERIFY(view->freshID() != first);
    QVERIFY(view->chosen() && view->chosen()->skillId == world.skillID);
    QVERIFY(QTest::qWaitFor([&] { return !session.busy() && shows(*view, "sourceFields"); }, patience));
    const auto& metadata = session.hostedSource()->revision.metadata;
    QCOMPARE(formText(*view, "publicTitle"), q(metadata.displayName));
    QCOMPARE(formText(*view, "publicSummary"), q(metadata.description));
    QCOMPARE(formText(*view, "publicLicense"), q(metadata.provenance.license.value_or("")));
    QCOMPARE(formText(*view, "webAddress"), q(ruroz::HostedSlug::fromTitle(metadata.displayName)));
    QCOMPARE(formText(*view, "addressPrefix"), session.configuration().issuer().host() + "/u/<you>/skills/");
    QCOMPARE(formText(*view, "addressCaption"), q("This is the skill\u2019s web address on your setup."));
    QVERIFY(shows(*view, "provenance") && shows(*view, "sourceFiles") && shows(*view, "refreshStatus"));
    QVERIFY(!shows(*view, "publishingSection") && !shows(*view, "loadSkill"));
    // Its files are the synced skill's; the folder is each installer's.
    auto* files = part<QWidget>(*view, "sourceFiles");
    QCOMPARE(part<ruroz::CollectionExactValue>(*files, "fileSkillID")->value(), q(world.skillID));
    QCOMPARE(part<ruroz::CollectionExactValue>(*files, "fileInstallName")->value(),
             q("Chosen by each person who installs it."));
    shotWhole(*view, "PublicationSheetTest", "filled-from-source");

    // "Choose a skill" again: another id, nothing loaded, no form.
    const std::string second = view->freshID();
    world.relay->clear();
    chooser->setCurrentIndex(0);
    QTRY_VERIFY(view->freshID() != second && !view->chosen());
    QVERIFY(!shows(*view, "sourceFields") && !shows(*view, "loadSkill"));
    QTest::qWait(200);
    QCOMPARE(world.count("hosted.source"), 0L);

    // While the session is busy the chooser still takes a skill, which is
    // loaded once the session is free.
    group_fixture::holdBusy(session);
    QVERIFY(chooser->isEnabled());
    chooser->setCurrentIndex(chooser->findText(name));
    QTRY_VERIFY(view->chosen() && view->chosen()->skillId == world.skillID);
    QTest::qWait(200);
    QCOMPARE(world.count("hosted.source"), 0L);
    group_fixture::release(session);
    QVERIFY(QTest::qWaitFor([&] { return world.count("hosted.source") == 1 && !session.busy(); }, patience));
    QVERIFY(shows(*view, "sourceFields"));
  }

  // A source revision refills the form only while no draft is saved: the
  // title cut to 100 Unicode scalars, as the save counts them, between two
  // user-perceived characters; the address from the title.
  void fillingFromTheSource() {
    QVERIFY(world.start().empty());
    auto view = loadedSheet();
    PersonalSyncSession& session = world.session();
    const QString decomposed = q("e\u0301");
    struct Case {
      const char* name;
      std::string displayName;
      QString title;
      QString slug;
    };
    const Case cases[] = {
        {"a long title", std::string(120, 'a'), QString(100, 'a'), QString(56, 'a')},
        {"no letters", "!!! ???", q("!!! ???"), q("skill")},
        {"combined characters", decomposed.repeated(101).toStdString(), decomposed.repeated(50),
         q(ruroz::HostedSlug::fromTitle(decomposed.repeated(50).toStdString()))},
        {"a mark across the limit", "a" + decomposed.repeated(60).toStdString(), q("a") + decomposed.repeated(49),
         q(ruroz::HostedSlug::fromTitle("a" + decomposed.repeated(49).toStdString()))},
        {"precomposed accents", q("\u00e9").repeated(120).toStdString(), q("\u00e9").repeated(100),
         q(ruroz::HostedSlug::fromTitle(q("\u00e9").repeated(100).toStdString()))},
        {"beyond the basic plane", q("\U0001F600").repeated(101).toStdString(), q("\U0001F600").repeated(100),
         q("skill")},
    };
    int revision = 0;
    for (const Case& c : cases) {
      auto source = *session.hostedSource();
      source.revision.revisionId = "revision-" + std::to_string(++revision);
      source.revision.metadata.displayName = c.displayName;
      source.revision.metadata.provenance.license = "MIT";
      source.revision.metadata.provenance.author = "Ann";
      session.setHostedSource(source);
      QCOMPARE(formText(*view, "publicTitle"), c.title);
      QVERIFY2(formText(*view, "publicTitle").toUcs4().size() <= 100, c.name);
      QCOMPARE(formText(*view, "webAddress"), c.slug);
      QCOMPARE(formText(*view, "publicLicense"), q("MIT"));
      QCOMPARE(formText(*view, "sourceCredit"), q("Ann"));
    }

    // A draft fills the form; a later source revision leaves it as it is.
    HostedDraft draft;
    draft.publicationId = "0c0c0c0c-0c0c-4c0c-8c0c-0c0c0c0c0c0c";
    draft.version = 1;
    draft.skillId = world.skillID;
    draft.revisionId = "revision-9";
    draft.title = "From the Draft";
    draft.summary = "Saved.";
    draft.license = "Apache-2.0";
    draft.status = "draft";
    session.setHostedDraft(draft);
    QCOMPARE(formText(*view, "publicTitle"), q("From the Draft"));
    QCOMPARE(formText(*view, "sourceCredit"), QString());
    auto source = *session.hostedSource();
    source.revision.revisionId = "revision-10";
    source.revision.metadata.displayName = "Other";
    session.setHostedSource(source);
    QCOMPARE(formText(*view, "publicTitle"), q("From the Draft"));
    QCOMPARE(formText(*view, "publicSummary"), q("Saved."));
    QCOMPARE(formText(*view, "publicLicense"), q("Apache-2.0"));
  }

  // The address follows the title until the user types another one; an
  // address that breaks the rule cannot be saved.
  void theAddressFollowsTheTitle() {
    QVERIFY(world.start().empty());
    auto view = loadedSheet();
    auto* title = part<QLineEdit>(*view, "publicTitle");
    auto* address = part<QLineEdit>(*view, "webAddress");
    fill(*view);
    QCOMPARE(address->text(), q("shared-notes"));
    QTest::keyClicks(title, " Two");
    QCOMPARE(address->text(), q("shared-notes-two"));
    // Typing the title's own address keeps it following the title.
    replaceText(address, q("shared-notes-two"));
    QTest::keyClicks(title, "3");
    QCOMPARE(address->text(), q("shared-notes-two3"));
    replaceText(address, q("my-notes"));
    QTest::keyClicks(title, " Four");
    QCOMPARE(address->text(), q("my-notes"));
    QCOMPARE(title->text(), q("Shared Notes Two3 Four"));
    QVERIFY(enabled(*view, "saveDraft"));

    replaceText(address, q("My Notes"));
    QCOMPARE(formText(*view, "addressCaption"),
             q("Use lowercase letters, numbers and single hyphens, up to 64 characters."));
    QVERIFY(!enabled(*view, "saveDraft"));
    replaceText(address, q("my-notes"));
    QVERIFY(enabled(*view, "saveDraft"));
  }

  // The first save goes under the sheet's new id, later ones under the
  // draft's, with the address only when it changed; credits as typed.
  void savingDrafts() {
    QVERIFY(world.start().empty());
    PersonalSyncSession& session = world.session();
    auto view = loadedSheet();
    const std::string fresh = view->freshID();
    QVERIFY(ruroz::record_rules::canonicalID(fresh));
    fill(*view);
    world.relay->clear();
    QVERIFY(world.act([&] { part<QPushButton>(*view, "saveDraft")->click(); }));
    QVERIFY2(!session.message(), session.message().value_or("").c_str());
    QTRY_COMPARE_WITH_TIMEOUT(formText(*view, "sessionMessage"),
                              q("Draft saved. Your skill stays private until you publish it."), patience);
    QVERIFY(world.cloud->publication_draft(fresh));
    auto saves = sent(*world.relay, "hosted.draft.save");
    QCOMPARE(saves.size(), std::size_t{1});
    QCOMPARE(saves[0]["publicationId"].string(), std::optional(fresh));
    QCOMPARE(saves[0]["slug"].string(), std::optional<std::string>("shared-notes"));
    QVERIFY(saves[0]["sourceCredit"].isNull());
    QVERIFY(session.hostedDraft() && session.hostedDraft()->publicationId == fresh);
    QVERIFY(shows(*view, "publishingSection"));
    QCOMPARE(view->savedSlug(), std::optional<std::string>("shared-notes"));
    shotWhole(*view, "PublicationSheetTest", "draft-saved");

    // Saved again with a credit of spaces: the same address is not sent.
    type(*view, "sourceCredit", q("  "));
    world.relay->clear();
    QVERIFY(world.act([&] { part<QPushButton>(*view, "saveDraft")->click(); }));
    saves = sent(*world.relay, "hosted.draft.save");
    QCOMPARE(saves.size(), std::size_t{1});
    QCOMPARE(saves[0]["publicationId"].string(), std::optional(fresh));
    QVERIFY(!saves[0].asObject()->contains("slug"));
    QCOMPARE(saves[0]["sourceCredit"].string(), std::optional<std::string>("  "));
    QVERIFY(view->matchesSavedDraft(*session.hostedDraft()));

    // Another sheet on the same skill saves under the draft's id.
    view.reset();
    auto again = loadedSheet();
    QTRY_COMPARE_WITH_TIMEOUT(formText(*again, "sourceCredit"), q("  "), patience);
    QVERIFY(again->freshID() != fresh);
    type(*again, "webAddress", q("notes"));
    world.relay->clear();
    QVERIFY(world.act([&] { part<QPushButton>(*again, "saveDraft")->click(); }));
    saves = sent(*world.relay, "hosted.draft.save");
    QCOMPARE(saves.size(), std::size_t{1});
    QCOMPARE(saves[0]["publicationId"].string(), std::optional(fresh));
    QCOMPARE(saves[0]["slug"].string(), std::optional<std::string>("notes"));
    QVERIFY(!world.cloud->publication_draft(again->freshID()));
  }

  // Tab goes round the sheet's own controls, from Done into the form and
  // back, and never stops on the area that scrolls them, which has no name
  // to be heard by.
  void tabWalksTheSheetWithoutItsScrollArea() {
    QVERIFY(world.start().empty());
    auto view = loadedSheet();
    QApplication::setActiveWindow(view.get());
    QVERIFY(QTest::qWaitForWindowActive(view.get()));
    QWidget* done = part<QWidget>(*view, "done");
    done->setFocus(Qt::TabFocusReason);
    QStringList walk;
    bool scrollMet = false;
    for (int i = 0; i < 60; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* at = QApplication::focusWidget();
      if (!at || at == done) break;
      walk << at->objectName();
      scrollMet = scrollMet || qobject_cast<QScrollArea*>(at);
    }
    QVERIFY2(QApplication::focusWidget() == done, qPrintable(walk.join(" > ")));
    QVERIFY2(!scrollMet && !walk.contains("publicationScroll"), qPrintable(walk.join(" > ")));
    // Otherwise in the sheet's order: what will be public, the form's
    // fields, then its buttons.
    int last = -1;
    for (const char* name : {"fileList", "fileNumber", "publicTitle", "webAddress", "saveDraft", "refreshStatus"}) {
      const int at = walk.indexOf(QString::fromLatin1(name));
      QVERIFY2(at > last, qPrintable(name + (": " + walk.join(" > "))));
      last = at;
    }
  }

  // A result belongs to the place and the action that made it: another
  // place's answer, standing in the session as the sheet opens, is not shown
  // in it; the sheet's own answer is.
  void anotherPlacesResultIsNotShown() {
    QVERIFY(world.start().empty());
    const std::string offered = "Offered to Writers Guild. It\u2019s waiting for a Writers Guild admin to add it.";
    world.session().setMessage(offered);
    auto view = loadedSheet();
    QTest::qWait(300);
    QVERIFY2(!shows(*view, "sessionMessage"), qPrintable(formText(*view, "sessionMessage")));
    fill(*view);
    QVERIFY(world.act([&] { part<QPushButton>(*view, "saveDraft")->click(); }));
    QTRY_COMPARE_WITH_TIMEOUT(formText(*view, "sessionMessage"),
                              q("Draft saved. Your skill stays private until you publish it."), patience);
    QVERIFY(shows(*view, "sessionMessage"));
  }

  // A form the draft's checks refuse keeps its values, shows the check
  // line and sends nothing; limits are counted in Unicode scalars.
  void refusedFormsSendNothing() {
    QVERIFY(world.start().empty());
    auto view = loadedSheet();
    fill(*view);
    const QString e = q("\u00e9");
    struct Case {
      const char* name;
      const char* field;
      QString value;
    };
    const Case cases[] = {
        {"a title of 101", "publicTitle", e.repeated(101)},
        {"a summary of 1,025", "publicSummary", e.repeated(1025)},
        {"no license", "publicLicense", QString()},
        {"a license of 501", "publicLicense", e.repeated(501)},
        {"a credit of 2,049", "sourceCredit", e.repeated(2049)},
    };
    for (const Case& c : cases) {
      const QString before = formText(*view, c.field);
      type(*view, c.field, c.value);
      world.relay->clear();
      view->save();
      QTest::qWait(100);
      QVERIFY2(shows(*view, "formError") && formText(*view, "formError") == kFormRefused, c.name);
      QVERIFY2(world.count("hosted.draft.save") == 0, c.name);
      QVERIFY2(formText(*view, c.field) == c.value, c.name);
      type(*view, c.field, before);
    }
    // At the limits it goes.
    type(*view, "publicTitle", e.repeated(100));
    type(*view, "publicSummary", e.repeated(1024));
    world.relay->clear();
    QVERIFY(world.act([&] { view->save(); }));
    QVERIFY(!shows(*view, "formError"));
    QCOMPARE(world.count("hosted.draft.save"), 1L);
  }

  // "Done" and Escape close the sheet, never while the session is busy.
  void notClosedWhileBusy() {
    QVERIFY(world.start().empty());
    auto view = loadedSheet();
    group_fixture::holdBusy(world.session());
    QVERIFY(!enabled(*view, "done") && shows(*view, "progress"));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    view->close();
    QVERIFY(view->isVisible());
    group_fixture::release(world.session());
    QVERIFY(enabled(*view, "done") && !shows(*view, "progress"));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    QVERIFY(!view->isVisible());
  }
};

// --- The publishing section --------------------------------------------------------------

class PublishingSectionTest : public QObject {
  Q_OBJECT

  hosted_fixture::HostedWorld world;
  std::shared_ptr<ruroz_test::RecordingDesktop> desktop;

  // The sheet of the synced skill with its first draft saved.
  std::unique_ptr<HostedPublicationView> savedSheet() {
    auto view = std::make_unique<HostedPublicationView>(world.session(), world.cloudSkill(), world.prompts, desktop);
    view->resize(HostedPublicationView::kMinimumWidth, HostedPublicationView::kMinimumHeight);
    view->show();
    if (!QTest::qWaitFor([&] { return !world.session().busy() && shows(*view, "sourceFields"); }, patience))
      qWarning("the source did not load");
    fill(*view);
    if (!world.act([&] { view->save(); }) || !world.session().hostedDraft()) qWarning("the draft was not saved");
    return view;
  }
  void click(QWidget& view, const char* name) {
    auto* button = part<QAbstractButton>(view, name);
    QVERIFY2(button && button->isVisibleTo(&view) && button->isEnabled(), name);
    button->click();
  }

 private slots:
  void init() {
    world.setUp();
    desktop = std::make_shared<ruroz_test::RecordingDesktop>();
  }
  void cleanup() { world.tearDown(); }

  // The preview needs the rights box and the saved form; the final box is
  // taken back by any edit; the published skill shows its address and can
  // be made private after its confirmation.
  void previewPublishAndMakePrivate() {
    QVERIFY(world.start().empty());
    PersonalSyncSession& session = world.session();
    world.cloud->set_publication_owner("Ann");
    // The account page's result line, over the same session, as it shows
    // the session's message: the sheet's answers are not its results.
    QWidget page;
    auto* pageLine = new QLabel(&page);
    auto* pageOutcome = new ruroz::AccountOutcome(session, pageLine);
    QStringList pageShown;
    connect(&session, &PersonalSyncSession::changed, pageLine, [&] {
      pageOutcome->show(session.message() ? q(*session.message()) : QString());
      if (!pageLine->text().isEmpty()) pageShown << pageLine->text();
    });
    auto view = savedSheet();
    auto* summary = part<QPlainTextEdit>(*view, "publicSummary");
    const QString saved = summary->toPlainText();
    QCOMPARE(formText(*view, "draftStatus"), q("Draft saved \u00b7 not public yet"));
    QVERIFY(!shows(*view, "makePrivate") && !shows(*view, "reviewBlock"));
    QVERIFY(!enabled(*view, "preview") && !shows(*view, "saveBeforePreview"));
    // Greyed for want of a ticked box, a button is heard with that box.
    const auto waitsFor = [](const char* box) { return "Available once \u201c" + q(box) + "\u201d is ticked."; };
    QCOMPARE(part(*view, "preview")->accessibleDescription(),
             waitsFor("I have the right to share every file in this skill"));
    summary->setPlainText(saved + "!");
    QVERIFY(shows(*view, "saveBeforePreview"));
    summary->setPlainText(saved);
    click(*view, "rights");
    QVERIFY(enabled(*view, "preview") && !shows(*view, "saveBeforePreview"));
    QCOMPARE(part(*view, "preview")->accessibleDescription(), QString());
    summary->setPlainText(saved + "!");
    QVERIFY(!enabled(*view, "preview") && shows(*view, "saveBeforePreview"));
    QCOMPARE(formText(*view, "saveBeforePreview"), q("Save your changes before previewing."));
    summary->setPlainText(saved);

    QVERIFY(world.act([&] { click(*view, "preview"); }));
    QVERIFY2(!session.message(), session.message().value_or("").c_str());
    QVERIFY(shows(*view, "reviewBlock"));
    // Each button's result on the sheet's line, once the service answered.
    QTRY_COMPARE_WITH_TIMEOUT(formText(*view, "sessionMessage"),
                              q("Preview ready. Check what will be public below, then confirm to publish it."), patience);
    QCOMPARE(part<ruroz::CollectionExactValue>(*view, "publishedAs")->value(), q("Ann"));
    QCOMPARE(part<ruroz::CollectionExactValue>(*view, "profileLink")->value(), q("None"));
    const auto file = HostedPublicationView::disclosureFile(*session.hostedReview());
    QCOMPARE(file.path, std::string("disclosure.json"));
    QCOMPARE(file.bytes, session.hostedReview()->disclosure.data());
    QVERIFY(file.bytes.size() > 2);
    QVERIFY(!enabled(*view, "publish"));
    QCOMPARE(part(*view, "publish")->accessibleDescription(),
             waitsFor("I\u2019ve reviewed everything above and want to publish it publicly"));
    shotWhole(*view, "PublishingSectionTest", "review");

    // Every edit, and either consent box, takes the final box back; undoing
    // the edit does not give it back.
    auto* title = part<QLineEdit>(*view, "publicTitle");
    struct Edit {
      const char* name;
      std::function<void()> make;
      std::function<void()> undo;
    };
    const Edit edits[] = {
        {"the title", [&] { QTest::keyClicks(title, "x"); }, [&] { QTest::keyClick(title, Qt::Key_Backspace); }},
        {"the address", [&] { replaceText(part<QLineEdit>(*view, "webAddress"), q("notes")); },
         [&] { replaceText(part<QLineEdit>(*view, "webAddress"), q("shared-notes")); }},
        {"the second box", [&] { click(*view, "unknownFields"); }, [&] { click(*view, "unknownFields"); }},
    };
    for (const Edit& edit : edits) {
      click(*view, "disclosed");
      QVERIFY2(enabled(*view, "publish"), edit.name);
      edit.make();
      QVERIFY2(!part<QCheckBox>(*view, "disclosed")->isChecked() && !enabled(*view, "publish"), edit.name);
      edit.undo();
      QVERIFY2(!enabled(*view, "publish"), edit.name);
    }
    click(*view, "disclosed");
    QVERIFY(enabled(*view, "publish"));

    QVERIFY(world.act([&] { click(*view, "publish"); }));
    QCOMPARE(session.message(), std::optional<std::string>(PersonalSyncSession::publishedText));
    QTRY_COMPARE_WITH_TIMEOUT(formText(*view, "sessionMessage"), q(PersonalSyncSession::publishedText), patience);
    QCOMPARE(formText(*view, "draftStatus"), q("Public"));
    QVERIFY(shows(*view, "makePrivate") && shows(*view, "publicAddress"));
    QVERIFY(formText(*view, "publicAddress").startsWith(q("Public at ")));
    shotWhole(*view, "PublishingSectionTest", "published");

    // Making it private: nothing without the confirmation.
    world.prompts->answer("Cancel");
    world.relay->clear();
    click(*view, "makePrivate");
    QTest::qWait(200);
    QCOMPARE(world.count("hosted.withdraw"), 0L);
    QCOMPARE(world.prompts->alerts.size(), std::size_t{1});
    QCOMPARE(world.prompts->alerts[0].message, std::string("Make this skill private?"));
    QCOMPARE(world.prompts->alerts[0].informative,
             std::string("Its public page will stop working and it will no longer appear in search. Your own copy "
                         "stays as it is. Copies people already downloaded can\u2019t be recalled."));
    QCOMPARE(world.prompts->alerts[0].buttons, (std::vector<std::string>{"Make Private", "Cancel"}));
    world.prompts->answer("Make Private");
    QVERIFY(world.act([&] { click(*view, "makePrivate"); }));
    QCOMPARE(world.count("hosted.withdraw"), 1L);
    QCOMPARE(formText(*view, "draftStatus"), q("Private \u00b7 was public before"));
    QVERIFY(!shows(*view, "makePrivate"));
    QTRY_COMPARE_WITH_TIMEOUT(formText(*view, "sessionMessage"), q(PersonalSyncSession::privateAgainText), patience);
    QVERIFY2(pageShown.isEmpty(), qPrintable(pageShown.join(" / ")));
    // Nor is the sheet's last answer shown by a page made after it (the
    // account page entered next).
    view.reset();
    QWidget entered;
    auto* enteredLine = new QLabel(&entered);
    (new ruroz::AccountOutcome(session, enteredLine))->show(q(PersonalSyncSession::privateAgainText));
    QTest::qWait(300);
    QVERIFY2(enteredLine->text().isEmpty(), qPrintable(enteredLine->text()));
  }

  // A refused Preview or Publish is heard with the service's cause, and the
  // sheet drawn anew (a box ticked, the session changing) keeps it so.
  void aRefusalsCauseOutlastsRedraws() {
    QVERIFY(world.start().empty());
    auto view = savedSheet();
    click(*view, "rights");
    struct Case {
      const char* button;
      std::function<void()> ready;
    };
    const Case cases[] = {
        {"preview", [] {}},
        {"publish",
         [&] {
           QVERIFY(world.act([&] { click(*view, "preview"); }));
           QVERIFY(shows(*view, "reviewBlock"));
           click(*view, "disclosed");
         }},
    };
    for (const Case& c : cases) {
      c.ready();
      world.cloud->refuse_next_publication_write(
          zevaved_testsupport::CloudStandIn::refusal(400, "invalid_request", "refused"));
      QVERIFY2(world.act([&] { click(*view, c.button); }), c.button);
      QVERIFY2(world.session().message().has_value(), c.button);
      const QString cause = q(*world.session().message());
      QTRY_COMPARE_WITH_TIMEOUT(formText(*view, "sessionMessage"), cause, patience);
      QCOMPARE(part(*view, c.button)->accessibleDescription(), cause);
      // Drawn anew: the second box ticked and back, the session changed.
      click(*view, "unknownFields");
      click(*view, "unknownFields");
      emit world.session().changed();
      QCOMPARE(part(*view, c.button)->accessibleDescription(), cause);
    }
  }

  // The address lines: the service's own page opens, any other address is
  // text; the hidden-setup line and the pending address change.
  void addressLines() {
    QVERIFY(world.start().empty());
    PersonalSyncSession& session = world.session();
    auto view = savedSheet();
    QVERIFY(session.hostedAddress());
    auto published = *session.hostedDraft();
    published.status = "published";
    session.setHostedDraft(published);
    const std::string own = issuerOrigin(session) + "/u/ann/skills/notes";
    const std::string edit = ruroz::MacBuildEnvironment::current().website("edit");
    struct Case {
      const char* name;
      std::optional<std::string> slug;
      std::optional<std::string> draftSlug;
      bool setupPublic;
      std::optional<std::string> canonical;
      std::vector<const char*> lines;
      std::optional<std::string> opens;  // what a click on the first line's link opens
    };
    const Case cases[] = {
        {"the service's page", "notes", std::nullopt, true, own, {"publicAddress"}, own},
        {"a file address", "notes", std::nullopt, true, "file:///etc/passwd", {"publicAddress"}, std::nullopt},
        {"another site",
         "notes",
         std::nullopt,
         true,
         "https://example.com/u/ann/skills/notes",
         {"publicAddress"},
         std::nullopt},
        {"a hidden setup", "notes", std::nullopt, false, std::nullopt, {"hiddenSetup", "openSetupEdit"}, edit},
        {"a pending address", "notes", "new-notes", true, std::nullopt, {"pendingAddress"}, std::nullopt},
        {"the same address", "notes", "notes", true, std::nullopt, {}, std::nullopt},
    };
    const char* everyLine[] = {"publicAddress", "hiddenSetup", "openSetupEdit", "pendingAddress"};
    for (const Case& c : cases) {
      auto address = *session.hostedAddress();
      address.slug = c.slug;
      address.draftSlug = c.draftSlug;
      address.setupPublic = c.setupPublic;
      address.canonicalUrl = c.canonical;
      session.setHostedAddress(address);
      for (const char* line : everyLine)
        QVERIFY2(shows(*view, line) ==
                     (std::ranges::find_if(c.lines, [&](const char* l) { return std::string_view(l) == line; }) !=
                      c.lines.end()),
                 (std::string(c.name) + ": " + line).c_str());
      desktop->opened.clear();
      if (!c.lines.empty()) {
        const char* first = c.lines.size() > 1 ? c.lines[1] : c.lines[0];
        if (auto* link = part<QPushButton>(*view, first)) link->click();
        if (auto* label = part<QLabel>(*view, first)) QTest::mouseClick(label, Qt::LeftButton);
      }
      QVERIFY2(desktop->opened == (c.opens ? std::vector{*c.opens} : std::vector<std::string>{}), c.name);
      if (c.canonical) {
        QVERIFY2(formText(*view, "publicAddress") == q("Public at ") + q(*c.canonical).remove(q("https://")), c.name);
        // A link or a text, the address is a Tab stop.
        QVERIFY2(part(*view, "publicAddress")->focusPolicy() & Qt::TabFocus, c.name);
      }
    }
    session.setHostedAddress(ruroz::HostedAddress{published.publicationId, "notes", "new-notes", true, std::nullopt});
    QCOMPARE(formText(*view, "pendingAddress"),
             q("Pending address change: \u2026/skills/new-notes takes effect when you publish."));
    // Another publication's address shows no lines.
    session.setHostedAddress(
        ruroz::HostedAddress{"0d0d0d0d-0d0d-4d0d-8d0d-0d0d0d0d0d0d", "notes", "new-notes", true, own});
    QVERIFY(!shows(*view, "addressLines"));

    // The setup link follows the session's public-setup notice.
    QVERIFY(!shows(*view, "setupLink"));
    session.setMessage(PersonalSyncSession::publicSetupRequired());
    QVERIFY(shows(*view, "setupLink"));
    desktop->opened.clear();
    click(*view, "setupLink");
    QCOMPARE(desktop->opened, std::vector{edit});
  }

  // A publish whose answer was lost waits in the list until its status is
  // checked; blocked, completed and settled operations.
  void pendingOperations() {
    QVERIFY(world.start().empty());
    PersonalSyncSession& session = world.session();
    auto view = savedSheet();
    const std::string publication = session.hostedDraft()->publicationId;
    click(*view, "rights");
    QVERIFY(world.act([&] { click(*view, "preview"); }));
    click(*view, "disclosed");
    world.cloud->add_fault("POST", "/api/native/v1/publications/" + publication + "/publish", 1, Fault::drop(true));
    QVERIFY(world.act([&] { click(*view, "publish"); }));
    QVERIFY(QTest::qWaitFor([&] { return view->findChildren<QWidget*>("operation").size() == 1; }, patience));
    auto* row = view->findChild<QWidget*>("operation");
    QCOMPARE(formText(*row, "operationLine"), q("Publish \u00b7 Not confirmed yet"));
    QVERIFY(shows(*row, "tryAgain") && shows(*row, "checkStatus"));
    shotWhole(*view, "PublishingSectionTest", "not-confirmed");
    world.relay->clear();
    QVERIFY(world.act([&] { click(*row, "checkStatus"); }));
    QCOMPARE(world.count("hosted.resolve"), 1L);
    QVERIFY(QTest::qWaitFor([&] { return view->findChildren<QWidget*>("operation").empty(); }, patience));
    QCOMPARE(formText(*view, "draftStatus"), q("Public"));

    // Last first; settled ones are not listed; a blocked one only checks.
    using Kind = HostedOperation::Kind;
    const auto operation = [&](const char* id, Kind kind, bool uncertain, bool completed,
                               std::optional<std::string> blocked, std::optional<std::int64_t> status,
                               std::optional<ruroz::HostedOperationResolution> resolution = std::nullopt) {
      auto out = HostedOperation::presenting(id, group_fixture::account(), publication, kind, uncertain, completed,
                                             std::move(blocked), std::move(resolution));
      out.presentResponse(status);
      return out;
    };
    session.setHostedOperations({
        operation("op-1", Kind::withdraw, false, false, std::nullopt, std::nullopt),
        operation("op-2", Kind::review, true, false, std::nullopt, std::nullopt),
        operation("op-3", Kind::draft, false, false, std::string("forbidden"), 403),
        operation("op-4", Kind::publish, false, true, std::nullopt, 201),
        operation("op-5", Kind::draft, false, false, std::nullopt, 400,
                  ruroz::HostedOperationResolution::of(ruroz::HostedOperationResolution::Kind::notApplied)),
    });
    struct Row {
      QString id;
      QString line;
      bool retries;
    };
    const Row expected[] = {
        {"op-3", q("Save draft \u00b7 Not accepted. Check Status to resolve it."), false},
        {"op-2", q("Preview \u00b7 Not confirmed yet"), true},
        {"op-1", q("Make private \u00b7 Waiting"), true},
    };
    const auto rows = part(*view, "pendingOperations")->findChildren<QWidget*>("operation");
    QCOMPARE(rows.size(), qsizetype{3});
    for (qsizetype i = 0; i < rows.size(); ++i) {
      QCOMPARE(rows[i]->property("operationId").toString(), expected[i].id);
      QCOMPARE(formText(*rows[i], "operationLine"), expected[i].line);
      QCOMPARE(part(*rows[i], "tryAgain") != nullptr, expected[i].retries);
      QVERIFY(shows(*rows[i], "checkStatus"));
    }
    group_fixture::holdBusy(session);
    for (auto* button : part(*view, "pendingOperations")->findChildren<QPushButton*>()) QVERIFY(!button->isEnabled());
    group_fixture::release(session);
  }
};

RUROZ_TEST(PermissionPromptTest)
RUROZ_TEST(PublicationSheetTest)
RUROZ_TEST(PublishingSectionTest)
#include "publication_view_test.moc"

// Publishing a synced skill heard through orca against the cloud service's
// stand-in with hosted publishing, from the keyboard only. A result counts
// as told when orca speaks it, once; each step ends on a named stop.
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "hearing_steps.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "screen_reader.h"
#include "synced_skill.h"
#include "window_harness.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/cloud_standin.h"

using namespace std::chrono_literals;
using ruroz_test::result;
using ruroz_test::Walk;

class PublicationHearingTest : public QObject {
  Q_OBJECT

  ruroz_test::ScreenReader reader;
  ruroz_test::WindowHarness harness{"PublicationHearingTest"};

 private slots:
  void initTestCase() {
    const QString failed = reader.start(std::filesystem::path(RUROZ_HEARD) / "PublicationHearingTest");
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
  }
  void cleanupTestCase() { reader.stop(); }
  void init() {
    const QString failed = harness.setUp({.cloud = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // Hosted publishing offered by the service.
    harness.cloud().set_configuration(
        R"({"apiVersion":1,"minimumClientProtocol":1,"features":["personal_sync","hosted_publication"],)"
        R"("limits":{},"agentSkillsBaseline":null})");
    harness.writeSkill(".agents/skills", "alpha", "alpha", "Does the alpha thing.");
  }
  void cleanup() { harness.tearDown(); }

  void allowPublishingSaveAPreviewPublishAndMakePrivate();

 private:
  void allowPublishingSaveAPreviewPublishAndMakePrivateWalk();
};

void PublicationHearingTest::allowPublishingSaveAPreviewPublishAndMakePrivate() {
  QVERIFY(harness.start().isEmpty());
  Walk::aside([&] { allowPublishingSaveAPreviewPublishAndMakePrivateWalk(); });
}

// alpha, synced, made "Public on zevaved" from its header: the publication
// sheet, publishing allowed for this computer, the draft saved, previewed,
// published and made private again, each step told once on the sheet.
void PublicationHearingTest::allowPublishingSaveAPreviewPublishAndMakePrivateWalk() {
  ruroz::PersonalSyncSession& session = harness.app().model().accountSync();
  const auto ready = [&](const char* control) {
    return Walk::waitFor([&] { return !session.busy() && harness.shown(control) && harness.find(control)->isEnabled(); },
                         60s);
  };
  Walk walk(reader, "account-publish");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app", {"Search skills text"}));
  hearing_steps::signIn(walk, harness);
  if (Walk::failed()) return;
  Walk::onMain([&] { harness.browserFollows(true); });
  QString synced;
  Walk::onMain([&] {
    ruroz::SyncMetadata metadata;
    metadata.displayName = "Alpha";
    metadata.description = "Does the alpha thing.";
    metadata.provenance.license = "MIT";
    synced = synced_skill::sync(harness, harness.home() / ".agents/skills/alpha/SKILL.md", metadata);
  });
  RUROZ_WALK_VERIFY(synced.isEmpty());
  RUROZ_WALK_VERIFY(Walk::waitFor([&] { return !session.busy(); }, 60s));

  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+1", {"Skills panel"}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "ListItem \"alpha"));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "(visibilityPicker)"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Down", {"Make Public on Zevaved dialog", "Done push button"}));
  RUROZ_WALK_VERIFY(Walk::waitFor([&] { return harness.shown("publicationSheet"); }, 30s));
  Walk::onMain([&] { harness.shot("publication-sheet"); });

  RUROZ_WALK_VERIFY(ready("allowPublishing"));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "(allowPublishing)"));
  // The form that follows takes the focus on its title field, heard there.
  RUROZ_HEARD_AS_EXPECTED(
      walk.key("space", {result("Publishing is on for this computer."), "Public title (1–100 characters)"}));
  RUROZ_WALK_VERIFY(ready("saveDraft"));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "(saveDraft)"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {result("Draft saved.")}));
  RUROZ_WALK_VERIFY(ready("rights"));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "(rights)"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"checked"}));
  RUROZ_WALK_VERIFY(ready("preview"));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "(preview)"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {result("Preview ready.")}));
  RUROZ_WALK_VERIFY(ready("disclosed"));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "(disclosed)"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"checked"}));
  RUROZ_WALK_VERIFY(ready("publish"));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "(publish)"));
  // The service is busy: it asks to be called again later, and the publish
  // it did nothing with waits to be sent again.
  std::string publishPath;
  Walk::onMain([&] {
    publishPath = "/api/native/v1/publications/" + session.hostedDraft()->publicationId + "/publish";
    harness.cloud().add_fault("POST", publishPath, 1, zevaved_testsupport::Fault::retry_after(503, 120));
  });
  // POST requests the service saw on this path.
  const auto sent = [&](std::string_view path) {
    std::ptrdiff_t count = 0;
    Walk::onMain([&] {
      count = std::ranges::count_if(harness.cloud().requests(),
                                    [&](const auto& r) { return r.method == "POST" && r.path == path; });
    });
    return count;
  };
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {result("Refresh Status push button"),
                                              result("The service is busy, so nothing was changed. Try again at")}));
  Walk::onMain([&] { harness.shot("publish-busy"); });
  RUROZ_WALK_VERIFY(ready("tryAgain"));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "(tryAgain)"));
  // Meanwhile the access token the host last sent has expired: the service
  // answers it with 401 from now on.
  const std::string refreshPath = "/api/native/v1/auth/refresh";
  const std::ptrdiff_t refreshesBefore = sent(refreshPath);
  std::optional<std::string> bearer;
  Walk::onMain([&] {
    const auto requests = harness.cloud().requests();
    const auto last = std::ranges::find_if(requests.rbegin(), requests.rend(),
                                           [](const auto& r) { return r.header("Authorization").has_value(); });
    if (last != requests.rend()) bearer = last->header("Authorization");
  });
  RUROZ_WALK_VERIFY(bearer && bearer->starts_with("Bearer "));
  Walk::onMain([&] { harness.cloud().expire_access_token(bearer->substr(std::string_view("Bearer ").size())); });
  // Try Again refreshes the token once and sends the publish anew, told once
  // as done; Make Private… shows as it is public.
  const Walk::Heard published =
      walk.key("space", {result("Refresh Status push button"), result("The saved operation’s committed result was retained.")});
  RUROZ_HEARD_AS_EXPECTED(published);
  RUROZ_WALK_VERIFY(sent(refreshPath) == refreshesBefore + 1);
  RUROZ_WALK_VERIFY(sent(publishPath) == 2);
  Walk::onMain([&] { harness.shot("published"); });
  RUROZ_WALK_VERIFY(Walk::waitFor([&] { return harness.shown("makePrivate"); }, 30s));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Shift+Tab", "(makePrivate)"));
  RUROZ_WALK_VERIFY(ready("makePrivate"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"alert", "Make this skill private?", "Make Private push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Button \"Make Private"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {result("Refresh Status push button"), result("This skill is private again.")}));
  Walk::onMain([&] { harness.shot("private-again"); });

  // Signed out meanwhile: the sheet asks for a sign-in, told once, on its
  // Sign In to Publish… button; no earlier result is told again, nor heard
  // with that button once the person comes back to it.
  const Walk::Heard signedOut = walk.after("signed out", [&] { Walk::onMain([&] { session.signOut(); }); },
                                           {result("Sign in to publish skills"), "Sign In to Publish… push button"});
  RUROZ_HEARD_AS_EXPECTED(signedOut);
  RUROZ_WALK_VERIFY(signedOut.focus.contains("(signInToPublish)"));
  Walk::onMain([&] { harness.shot("signed-out"); });
  RUROZ_HEARD_AS_EXPECTED(walk.key("shift+Tab", {"Done push button"}));
  const Walk::Heard back = walk.key("Tab", {"Sign In to Publish… push button"});
  RUROZ_HEARD_AS_EXPECTED(back);
  RUROZ_WALK_VERIFY(!back.listing().contains("private again"));
}

RUROZ_TEST(PublicationHearingTest)
#include "publication_hearing_test.moc"

#include <gtest/gtest.h>

#include "zevaved_cli/commands.h"

namespace zevaved_cli {
namespace {

namespace json = zevaved_contracts::json;

const std::string kHead = "Profile p (https://i)\n";
const std::string kSignedOut =
    "Not signed in. Your local library works without an account; run `zevaved auth login` to turn on Sync.\n";

TEST(StatusText, RendersWhatTheSnapshotHolds) {
  struct Case {
    std::string snapshot;
    std::string text;
  };
  const std::string host = R"("host":{"profile":"p","issuer":"https://i"})";
  const Case cases[] = {
      {"[]", "Profile  ()\n" + kSignedOut},
      {"{" + host + R"(,"account":{"signedIn":true}})", kHead + "Signed in as ? (device ?)\n"},
      {"{" + host + R"(,"account":{"signedIn":true,"account":{"displayName":"Ann"},"deviceId":"d1"},)"
                    R"("sync":{"paused":true}})",
       kHead + "Signed in as Ann (device d1)\nSync is paused.\n"},
      {"{" + host + R"(,"account":{"signedIn":"true","signInRequired":true,"vaultError":"locked"},)"
                    R"("deviceRecoveryRequired":true,"sync":{"paused":true,"failureCode":"busy"}})",
       kHead + "Sign in again to reconnect; local files and pending changes are kept.\nSecure storage: locked\n"
               "Earlier sync state of this account needs review: zevaved sync recover-device\n"
               "Last sync stopped: busy\n"},
      {"{" + host + R"(,"sync":{"skills":[)"
                    R"({"skillId":"s1","status":"installed","local":{"root":"/r","name":"one"}},)"
                    R"({"skillId":"s2","status":"conflict","local":{"root":"/r"}},)"
                    R"({"skillId":"s3","status":"pending"},{}],)"
                    R"("cloud":[{"displayName":"Nameless"},{"skillId":"s1","displayName":"One"},{"skillId":"s2"},)"
                    R"({"skillId":"s2","displayName":"Two"}],)"
                    R"("pending":[{"kind":"ack"},{"kind":"content"},5]}})",
       // A skill without an id takes the name of the cloud entry without one
       // (two missing ids count as equal), and only that skill does.
       kHead + kSignedOut + "  s1 installed        One at /r/one\n"
                            "  s2 conflict         (not yet uploaded) at /r/\n"
                            "  s3 pending          (not yet uploaded)\n"
                            "                    Nameless\n"
                            "2 change(s) queued or waiting for a decision (see --json for details)\n"},
      {"{" + host + R"(,"sync":{"pending":[{"kind":"ack"}]}})", kHead + kSignedOut},
  };
  for (const auto& c : cases) {
    auto snapshot = json::parse(c.snapshot);
    ASSERT_TRUE(snapshot) << c.snapshot;
    EXPECT_EQ(status_text(*snapshot), c.text) << c.snapshot;
  }
}

TEST(ReviewText, RendersEachReviewKind) {
  struct Case {
    std::string review;
    std::string text;
  };
  const Case cases[] = {
      {"null", "Apply exactly this with: zevaved apply \n"},
      {R"({"kind":"enroll","description":"Enrol x","reviewToken":"t"})", "Enrol x\nApply exactly this with: zevaved apply t\n"},
      {R"({"kind":"install","revisionId":"r","displayName":"D","destination":"/d","reviewToken":"t",)"
       R"("bundleHash":"h","files":[{"path":"SKILL.md","size":12},{"path":"run.sh","size":3,"executable":true},{"path":"x"}],)"
       R"("replaces":{"bundleHash":"old"}})",
       "Install revision r of \"D\" into /d\n  bundle h\n    SKILL.md (12 bytes)\n    run.sh (3 bytes) executable\n"
       "    x (null bytes)\n  replaces the local folder (bundle old); it is kept for recovery\n"
       "Apply exactly this with: zevaved apply t\n"},
      {R"({"kind":"recoveryCopy","destination":"/d","replaces":null,"reviewToken":"t"})",
       "Install the preserved bytes as a NEW skill at /d and queue its first upload\n"
       "Apply exactly this with: zevaved apply t\n"},
      {R"({"kind":"deviceRecovery","previousDevice":"a","newDevice":"b","preservedOperations":3,"reviewToken":"t"})",
       "Adopt the state of earlier device a for this device b: 3 preserved operation(s) are kept without being "
       "resent, and null local skill(s) need a fresh review each.\nApply exactly this with: zevaved apply t\n"},
      // Values shown as JSON escape what a terminal would act on, as JSON
      // escapes (a pair of them beyond the first plane); an accent stays.
      {R"({"kind":"deviceRecovery","previousDevice":"a","newDevice":"b","reviewToken":"t",)"
       R"("preservedOperations":"x\u202e\ud834\udd73\u00e9","localSkills":["\u007f\u009b"]})",
       "Adopt the state of earlier device a for this device b: \"x\\u202e\\ud834\\udd73\u00e9\" preserved operation(s) are "
       "kept without being resent, and [\"\\u007f\\u009b\"] local skill(s) need a fresh review each.\n"
       "Apply exactly this with: zevaved apply t\n"},
  };
  for (const auto& c : cases) {
    auto review = json::parse(c.review);
    ASSERT_TRUE(review) << c.review;
    EXPECT_EQ(review_text(*review), c.text) << c.review;
  }
}

}  // namespace
}  // namespace zevaved_cli

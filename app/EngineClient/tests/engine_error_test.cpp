// Every error case's code, retry flag and user text, and the host-code table.
#include <QTest>

#include "qtest_main.h"
#include "ruroz_engine_client/engine_error.h"

using ruroz::EngineError;
using ruroz::HostMismatch;

namespace {
const std::string kT1 =
    "Zevaved’s background helper isn’t responding. Your skills on this computer are safe. Quit and reopen "
    "Zevaved to try again.";
const std::string kT6 =
    "Zevaved’s helper sent an answer this app couldn’t verify, so it stopped safely. Update Zevaved and try again.";
const std::string kRow14 =
    "This computer’s Zevaved data was written by a newer version. Update Zevaved to continue; nothing was changed.";
const std::string kAnyOther =
    "Something went wrong, so nothing was changed. Your skills on this computer are safe; try again.";
}  // namespace

class EngineErrorTest : public QObject {
  Q_OBJECT
 private slots:
  void everyCase() {
    struct Case {
      EngineError error;
      std::string code;
      bool retryable;
      std::string text;
    };
    const std::string download = "https://zevaved.example/download";
    const Case cases[] = {
        {EngineError::host("busy", "host text", true), "busy", true,
         "Zevaved is finishing another change. Try again in a moment."},
        {EngineError::endpointUnavailable("x"), "host_unavailable", true, kT1},
        {EngineError::incompatibleHost({1}), "incompatible_protocol", false,
         "Another version of Zevaved is running on this computer and can’t be used by this app. Quit the other copy "
         "(or run `zevaved service stop`), then reopen Zevaved."},
        {EngineError::wrongProfile("p"), "wrong_profile", false,
         "Zevaved found a helper for a different environment and stopped. Quit other copies of Zevaved and reopen "
         "it."},
        {EngineError::connectionLost("m", true), "connection_lost", false,
         "The connection to Zevaved’s helper was interrupted. The change may have finished; Zevaved is checking its "
         "current state rather than repeating it."},
        {EngineError::connectionLost("m", false), "connection_lost", true,
         "The connection to Zevaved’s helper was interrupted. Nothing was changed. Try again."},
        {EngineError::protocolViolation("x"), "protocol_violation", false, kT6},
        {EngineError::posix("connect", 2), "host_unavailable", true, kT1},
        {EngineError::hostMismatch(HostMismatch::libraryHome("a", "b")), "host_mismatch", false,
         "Zevaved’s helper is already running for a different library. Quit Zevaved and any `zevaved` command "
         "using it (or run `zevaved service restart`), then reopen Zevaved."},
        {EngineError::hostMismatch(HostMismatch::olderHelper()), "host_mismatch", false,
         "An older Zevaved helper is still running. Quit Zevaved (or run `zevaved service restart`), then reopen "
         "it."},
        {EngineError::hostMismatch(HostMismatch::heldElsewhere()), "host_mismatch", false,
         "Another zevaved holds this profile, and Zevaved can’t reach it: it was started from another session, such "
         "as over SSH. Stop that zevaved (`zevaved rpc service.stop` where it runs), then reopen Zevaved."},
        {EngineError::hostStartFailed(7, "x"), "host_unavailable", false, kRow14},
        {EngineError::hostStartFailed(1, ""), "host_unavailable", false,
         "Zevaved’s background helper couldn’t start. Your skills on this computer are safe. Try again; if this "
         "keeps happening, download Zevaved again from " + download + "."},
        // The helper's own cause and way out; no download mends them.
        {EngineError::hostStartFailed(4, "the state database /s/state.sqlite3 is damaged (file is not a database); "
                                         "restore the file from a backup (nothing was changed)"),
         "host_unavailable", false,
         "Zevaved’s background helper couldn’t start: the state database /s/state.sqlite3 is damaged (file is not "
         "a database); restore the file from a backup (nothing was changed)."},
        {EngineError::hostStartFailed(2, "no home directory."), "host_unavailable", false,
         "Zevaved’s background helper couldn’t start: no home directory."},
        {EngineError::foreignEndpoint(), "foreign_endpoint", false,
         "Zevaved stopped because its helper’s connection isn’t private to your user account. Restart your "
         "computer, then reopen Zevaved."},
        {EngineError::foreignEndpoint("/tmp/zevaved-0 belongs to another account (uid 65534)",
                                      "set XDG_RUNTIME_DIR to a private folder of your own"),
         "foreign_endpoint", false,
         "Zevaved stopped because its helper’s connection folder /tmp/zevaved-0 belongs to another account (uid "
         "65534). To go on, set XDG_RUNTIME_DIR to a private folder of your own, then reopen Zevaved."},
        {EngineError::foreignPeer("/run/user/1000/zevaved/default.sock", 0, 4242), "foreign_endpoint", false,
         "Zevaved stopped because its helper’s connection /run/user/1000/zevaved/default.sock is answered by "
         "another account’s program (uid 0, process 4242). To go on, stop that program or remove that file, then "
         "reopen Zevaved."},
        // A process of another namespace is no process here.
        {EngineError::foreignPeer("/tmp/zevaved-1000/default.sock", 65534, 0), "foreign_endpoint", false,
         "Zevaved stopped because its helper’s connection /tmp/zevaved-1000/default.sock is answered by another "
         "account’s program (uid 65534). To go on, stop that program or remove that file, then reopen Zevaved."},
        {EngineError::connectionClosed(), "connection_lost", true, kT1},
        {EngineError::timedOut(), "timed_out", true,
         "Zevaved’s helper took too long to answer. Nothing was repeated. Try again."},
        {EngineError::cancelled(), "cancelled", false, "Cancelled."},
        {EngineError::frameTooLarge(), "frame_too_large", false, kT6},
        {EngineError::unwritableRequest("a JSON number must be finite"), "unwritable_request", false,
         "Zevaved couldn’t send this request to its helper (a JSON number must be finite), so nothing was changed."},
        {EngineError::bundledHostMissing(), "bundled_host_missing", false,
         "This copy of Zevaved is incomplete: its helper is missing. Download Zevaved again from " + download +
             "."},
    };
    for (const auto& c : cases) {
      QCOMPARE(c.error.code(), c.code);
      QCOMPARE(c.error.retryable(), c.retryable);
      QCOMPARE(c.error.userMessage(), c.text);
      QCOMPARE(c.error.errorDescription(), c.text);
      if (c.error.kind() != EngineError::Kind::host) QVERIFY(c.error.data().isNull());
    }
  }

  void hostCodesByExactText() {
    struct Case {
      std::string code;
      std::string text;
    };
    const Case cases[] = {
        {"review_stale",
         "Something changed since you reviewed this, so nothing was applied. Review it again to see the current "
         "files."},
        {"REVIEW_STALE", kAnyOther},
        {" review_stale", kAnyOther},
        {"", kAnyOther},
        {"account_required", "Sign in again to reconnect. Your local files and pending changes are preserved."},
        {"legacy_app_running", std::string(EngineError::legacyAppRunning)},
        {"offline", "Zevaved can’t reach the service right now. Your changes are kept and will sync later."},
        {"membership_revoked",
         "That’s no longer available to this account, or access changed. Refresh and try again; files on this "
         "computer stay."},
        {"incompatible_state", kRow14},
        // An interrupted library change is no earlier sign-in: each has its
        // own sentence, and the change's points to where recovery is.
        {"account_mismatch",
         "This computer has preserved changes from an earlier sign-in. Review recovery before syncing."},
        {"recovery_required",
         "An earlier library change was interrupted. Finish recovery in Settings → Library Setup first. Nothing "
         "was changed."},
    };
    for (const auto& c : cases) QCOMPARE(EngineError::hostMessage(c.code, "ignored"), c.text);
  }

  // A sign-in the credential store refuses says why and what to do, in the
  // store's own words; every other refusal keeps the code's text.
  void storeRefusalsKeepTheirCause() {
    struct Case {
      const char* name;
      std::string code;
      std::string message;
      std::string text;
    };
    const std::string unsupported =
        "Zevaved can’t do that on this computer (for example, in a folder on a network, removable or cloud drive). "
        "Nothing was changed.";
    const Case cases[] = {
        {"no secure storage in the session", "unsupported",
         "no secure storage in this session: no Secret Service answers here; use `zevaved auth vault passphrase`",
         "Zevaved can’t keep a sign-in on this computer: no secure storage in this session: no Secret Service "
         "answers here; use `zevaved auth vault passphrase`. Nothing was changed."},
        {"no passphrase vault yet", "unsupported",
         "secure storage is unavailable: create the passphrase vault first: zevaved auth unlock",
         "Zevaved can’t keep a sign-in on this computer: secure storage is unavailable: create the passphrase "
         "vault first: zevaved auth unlock. Nothing was changed."},
        {"another refusal", "unsupported", "this volume cannot swap names", unsupported},
        {"the store's text under another code", "invalid_input", "secure storage is unavailable: x",
         "Zevaved couldn’t use those files or settings, so nothing was changed. Check the folder and try again."},
    };
    for (const auto& c : cases) {
      QVERIFY2(EngineError::host(c.code, c.message, false).userMessage() == c.text, c.name);
      QVERIFY2(EngineError::hostMessage(c.code, c.message) == c.text, c.name);
    }
  }

  // A write the host could not make because the disk or the quota is full
  // says so, whatever the code; the same code without that reason keeps its
  // own text.
  void aFullDiskIsNamedWhateverTheCode() {
    const ruroz::JSONValue full = ruroz::JSONValue::object({{"reason", "disk_full"}});
    const std::string text =
        "The disk is full (or your disk quota is used up), so nothing was changed. Your skills on this computer are "
        "safe; free some space, then try again.";
    for (const char* code : {"internal", "invalid_input"}) {
      const auto e = EngineError::host(code, "internal error: x: No space left on device", false, std::nullopt, full);
      QVERIFY2(e.diskFull(), code);
      QCOMPARE(e.userMessage(), text);
    }
    const auto other = EngineError::host("internal", "m", false, std::nullopt,
                                         ruroz::JSONValue::object({{"reason", "unwritable"}}));
    QVERIFY(!other.diskFull());
    QCOMPARE(other.userMessage(), EngineError::hostMessage("internal"));
    QVERIFY(!EngineError::timedOut().diskFull());
  }

  // A busy refusal because another program holds the skill's folder says
  // so, not that Zevaved is finishing a change of its own; a busy refusal
  // without that reason keeps its text.
  void aFolderHeldByAnotherProgramIsNamed() {
    const auto held = EngineError::host(
        "busy", "busy: another program holds this skill's folder, so nothing was changed; try again once it lets go",
        true, std::nullopt, ruroz::JSONValue::object({{"reason", "folder_held"}}));
    QCOMPARE(held.userMessage(),
             "Another program is using this skill\u2019s folder, so nothing was changed. Try again once it\u2019s done.");
    QCOMPARE(EngineError::host("busy", "busy: another zevaved host is saving this skill; try again", true).userMessage(),
             "Zevaved is finishing another change. Try again in a moment.");
  }

  void hostErrorKeepsItsPayload() {
    auto e = EngineError::host("unauthenticated", "m", false, "op-1", ruroz::JSONValue::object({{"k", 1}}));
    QVERIFY(e.requiresSignIn());
    QCOMPARE(e.data()["k"].integer(), 1);
    QVERIFY(!EngineError::host("forbidden", "", false).requiresSignIn());
    QVERIFY(e == EngineError::host("unauthenticated", "m", false, "op-1", ruroz::JSONValue::object({{"k", 1}})));
    QVERIFY(!(e == EngineError::host("unauthenticated", "m", false, "op-2", ruroz::JSONValue::object({{"k", 1}}))));
  }
};

RUROZ_TEST(EngineErrorTest)
#include "engine_error_test.moc"

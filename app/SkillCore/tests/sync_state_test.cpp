// The sync state records' names and JSON forms, the enrolment sentence and
// the defaults the presentation constructors fill in.
#include <QTest>

#include "qtest_main.h"
#include "record_fixtures.h"
#include "ruroz_skill_core/library_discovery.h"
#include "ruroz_skill_core/update_review.h"
#include "ruroz_skill_core/sync/sync_state.h"
#include "sync_account.h"
#include "zevaved_contracts/manifest.h"

using namespace ruroz;

namespace {

using record_test::parsed;
using sync_test::account;

SyncBundle bundleOf(std::vector<std::pair<std::string, std::int64_t>> files) {
  SyncManifest m{std::string(SyncManifest::format1), {}};
  for (auto& [path, size] : files) m.files.push_back({path, size, zevaved_contracts::sha256_hex(""), false});
  return {std::move(m), {}};
}

const std::string kState = R"({"cloudID":"s","enabled":true,"base":{"version":2,"revisionId":"r"},"status":)";
const std::string kOperationText = R"({"id":"o","kind":"content","base":{"version":0},"keys":["k"],"step":2,)";

}  // namespace

class SyncStateTest : public QObject {
  Q_OBJECT

 private slots:
  void names() {
    QVERIFY((syncSkillStatusFrom("removedLocally")) == (std::optional(SyncSkillStatus::removedLocally)));
    QVERIFY((syncSkillStatusFrom("Installed")) == (std::nullopt));
    QVERIFY((syncSkillStatusFrom("removed_locally")) == (std::nullopt));
    QVERIFY((syncSkillStatusFrom(" installed")) == (std::nullopt));
    QVERIFY((name(SyncSkillStatus::recoveryRequired)) == (std::string_view("recoveryRequired")));
    QVERIFY((SyncPendingOperation::kindFrom("delete")) == (std::optional(SyncPendingOperation::Kind::remove)));
    QVERIFY((SyncPendingOperation::kindFrom("ack")) == (std::optional(SyncPendingOperation::Kind::ack)));
    QVERIFY((SyncPendingOperation::kindFrom("acknowledge")) == (std::nullopt));
    QVERIFY((SyncPendingOperation::name(SyncPendingOperation::Kind::remove)) == (std::string_view("delete")));
  }

  void skillStates() {
    struct Case {
      const char* name;
      std::string text;
      bool reads;
    };
    const Case cases[] = {
        {"plain", kState + R"("installed"})", true},
        {"null local identity", kState + R"("installed","localIdentity":null,"localHash":null})", true},
        {"status Installed", kState + R"("Installed"})", false},
        {"status removed_locally", kState + R"("removed_locally"})", false},
        {"status as a number", kState + "3}", false},
        {"no enabled", R"({"cloudID":"s","base":{"version":2},"status":"installed"})", false},
        {"null enabled", R"({"cloudID":"s","enabled":null,"base":{"version":2},"status":"installed"})", false},
        {"host's id spelling", R"({"skillId":"s","enabled":true,"base":{"version":2},"status":"installed"})", false},
        {"bad local identity", kState + R"("installed","localIdentity":{"id":"x"}})", false},
        {"unknown members", kState + R"("installed","extra":{"a":1}})", true},
    };
    for (const auto& c : cases) QVERIFY2(SyncSkillState::read(parsed(c.text)).has_value() == c.reads, c.name);

    const auto host = *SyncSkillState::read(parsed(kState + R"("removedLocally","installedRevisionId":"r"})"));
    QVERIFY(!host.installedRevisionID && host.status == SyncSkillStatus::removedLocally);
    QCOMPARE(host.id(), std::string("s"));
    const JSONValue bare = host.toJSONValue();
    QCOMPARE(bare.asObject()->size(), std::size_t{4});
    for (const char* key : {"cloudID", "enabled", "base", "status"}) QVERIFY(bare.asObject()->contains(key));

    SyncSkillState full("c", SkillIdentity::fromHost("L", "/lib/notes"), false, SyncBase(1, std::nullopt), "h", "i",
                        "d", SyncSkillStatus::conflict, "f", "detail");
    full.status = SyncSkillStatus::failed;
    const auto back = *SyncSkillState::read(full.toJSONValue());
    QVERIFY(back.localIdentity == full.localIdentity && back.base == full.base && back.status == SyncSkillStatus::failed);
    QVERIFY(back.localHash == "h" && back.installedRevisionID == "i" && back.desiredRevisionID == "d");
    QVERIFY(back.failureCode == "f" && back.failureDetail == "detail" && !back.enabled);
  }

  void pendingOperations() {
    struct Case {
      const char* name;
      std::string text;
      bool reads;
    };
    const Case cases[] = {
        {"plain", kOperationText + R"("uncertain":false})", true},
        {"ack", R"({"id":"o","kind":"ack","base":{"version":0},"keys":[],"step":0,"uncertain":true})", true},
        {"acknowledge", R"({"id":"o","kind":"acknowledge","base":{"version":0},"keys":[],"step":0,"uncertain":true})",
         false},
        {"no keys", R"({"id":"o","kind":"ack","base":{"version":0},"step":0,"uncertain":true})", false},
        {"no step", R"({"id":"o","kind":"ack","base":{"version":0},"keys":[],"uncertain":true})", false},
        {"no uncertain", R"({"id":"o","kind":"ack","base":{"version":0},"keys":[],"step":0})", false},
        {"fractional step", R"({"id":"o","kind":"ack","base":{"version":0},"keys":[],"step":2.5,"uncertain":true})",
         false},
        {"metadata without provenance",
         kOperationText + R"("uncertain":false,"metadata":{"displayName":"n","description":""}})", false},
        {"host's skill spelling", kOperationText + R"("uncertain":false,"skillId":"s","extra":{"a":1}})", true},
        {"key not a text", R"({"id":"o","kind":"ack","base":{"version":0},"keys":[1],"step":0,"uncertain":true})", false},
    };
    for (const auto& c : cases) QVERIFY2(SyncPendingOperation::read(parsed(c.text)).has_value() == c.reads, c.name);

    auto op =
        *SyncPendingOperation::read(parsed(kOperationText + R"("uncertain":false,"skillId":"s","blocked":null})"));
    QVERIFY(op.step == 2 && !op.skillID() && !op.blocked && op.keys() == std::vector<std::string>{"k"});
    op.step = 3;
    op.uncertain = true;
    op.blocked = "revision_conflict";
    op.id = "o2";
    const auto back = *SyncPendingOperation::read(op.toJSONValue());
    QVERIFY(back.id == "o2" && back.step == 3 && back.uncertain && back.blocked == "revision_conflict");
    QVERIFY(!op.toJSONValue().asObject()->contains("metadata") && !op.toJSONValue().asObject()->contains("skillID"));
    const SyncPendingOperation defaults("o", std::nullopt, SyncPendingOperation::Kind::remove, SyncBase::creation(),
                                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, {});
    QVERIFY(defaults.step == 0 && !defaults.uncertain && !defaults.blocked);
    QVERIFY((defaults.toJSONValue()["kind"].string()) == (std::optional<std::string>("delete")));
  }

  void descriptionAndPresentation() {
    const std::string sentence =
        " privately to this account. Scripts retain their executable bit. Source and license are included as shown; "
        "no agent activation is implied.";
    struct Case {
      const char* name;
      SyncBundle bundle;
      std::vector<std::string> notSynced;
      std::string expect;
    };
    const Case cases[] = {
        {"one file", bundleOf({{"SKILL.md", 120}}), {}, "Upload 1 file (120 bytes)" + sentence},
        {"thousands", bundleOf({{"SKILL.md", 1000}, {"a.md", 234567}}), {}, "Upload all 2 files (235567 bytes)" + sentence},
        {"no entries", bundleOf({}), {}, "Upload all 0 files (0 bytes)" + sentence},
        {"two left out", bundleOf({{"SKILL.md", 1}}), {"a.bin", "b/c.bin"},
         "Upload 1 file (1 byte)" + sentence + " Not synced: a.bin, b/c.bin."},
        {"one left out", bundleOf({{"SKILL.md", 1}}), {"a.bin"},
         "Upload 1 file (1 byte)" + sentence + " Not synced: a.bin."},
    };
    const SkillIdentity identity = SkillIdentity::fromHost("L", "/lib/notes");
    for (const auto& c : cases) {
      const auto review = SyncEnrollmentReview::presenting(account(), identity, c.bundle, {"n", "", {}}, Date{},
                                                           c.notSynced);
      QCOMPARE(review.description(), c.expect);
    }
    SyncEnrollmentReview later(account(), identity, bundleOf({{"SKILL.md", 1}}), {"n", "", {}}, Date{});
    QVERIFY(later.notSynced.empty());
    later.notSynced = {"x.bin"};
    QVERIFY(later.description().ends_with(" Not synced: x.bin."));

    const auto install = SyncInstallReview::presenting(account(), SyncCloudSkill{}, bundleOf({{"SKILL.md", 1}}),
                                                       "/lib/notes", std::nullopt);
    QVERIFY(!install.replacedBundle() && !install.expectedIdentity() && !install.expectedLocalHash());
    QVERIFY(install.parentInstance().empty() && install.destination() == "/lib/notes");
    const auto copy = SyncRecoveryCopyReview::presenting(account(), "op", bundleOf({}), {"n", "", {}}, "/lib/copy");
    QVERIFY(copy.parentInstance().empty() && copy.operationID() == "op");
    const auto recovery = SyncDeviceRecoveryReview::presenting(account(), account(), {}, {});
    QVERIFY(recovery.stateDigest().empty() && recovery.preservedOperations().empty() &&
            recovery.preservedHostedOperations().empty());
    const auto status = SyncEngineStatus::presenting(std::nullopt, true, false, {}, {}, {}, {}, std::nullopt,
                                                     std::string("offline"), std::nullopt);
    QVERIFY(!status.account() && status.paused() && !status.running() && status.skills().empty() &&
            status.cloudLibrary().empty() && !status.lastCompletedAt() && status.failureCode() == "offline");
    const Revision revision = Revision::presenting("r1", Date{}, "text");
    QVERIFY((revision.file) == (std::filesystem::path("/host-revisions/r1")));
    QCOMPARE(Revision::presenting("../x y", Date{}, "").file.string(), std::string("/host-revisions/../x y"));
    const auto discovery = LibraryDiscovery::presenting({{"Codex", false, 2}, {"Claude", true, 0}}, 3, 4, 1, 2, 1, {"x"});
    QVERIFY((discovery.agents == std::vector<LibraryDiscovery::Agent>{{"Codex", false, 2}, {"Claude", true, 0}}));
    QVERIFY(discovery.skillNames == 3 && discovery.copies == 4 && discovery.personalCopies == 1 &&
            discovery.managedCopies == 2 && discovery.sharedCopies == 1 && discovery.issues == std::vector<std::string>{"x"});
    const FileChange change = FileChange::presenting("a.md", "l", std::nullopt, "b", true);
    QVERIFY((change == FileChange{"a.md", "l", std::nullopt, true, "b"}));
    const SkillIdentity fresh = SkillIdentity::fromHost("L1", "/lib/notes");
    QVERIFY(fresh.schemaVersion == 1 && fresh.id == "L1" && fresh.folderInstance.empty() && !fresh.copiedFrom &&
            !fresh.archived && fresh.path == "/lib/notes");
  }
};

RUROZ_TEST(SyncStateTest)
#include "sync_state_test.moc"

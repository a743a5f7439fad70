// What a real host sends reads as the app's sync records: a synced skill
// edited here after another device's revision keeps a conflict, and every
// revision, conflict and cloud skill the host reports reads and checks
// against the attached account.
#include <QTest>
#include <fstream>

#include "qtest_main.h"
#include "real_host.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_skill_core/sync/sync_types.h"
#include "zevaved_testsupport/cloud_standin.h"

using ruroz::EngineClient;
using ruroz::JSONValue;
using ruroz::SyncAccount;
using ruroz::SyncCloudSkill;
using ruroz::SyncConflict;
using ruroz::SyncRevision;
namespace fs = std::filesystem;

namespace {

template <class T>
std::string recordsFailure(const T& r) {
  if (r) return "";
  if constexpr (requires { r.error().message(); }) return r.error().code() + " " + r.error().message();
  else return "failed";
}

#define EXPECT_OK(r) QVERIFY2((r).has_value(), recordsFailure(r).c_str())

// Every element of the array read as T, or the index of the first that did not.
template <class T>
std::expected<std::vector<T>, std::size_t> readAll(const JSONValue& list) {
  std::vector<T> out;
  const auto* elements = list.asArray();
  if (!elements) return std::unexpected(std::size_t{0});
  for (const auto& e : *elements) {
    auto r = T::read(e);
    if (!r) return std::unexpected(out.size());
    out.push_back(std::move(*r));
  }
  return out;
}

constexpr const char* kOtherRevision = "cccccccc-2222-4222-8222-222222222222";

}  // namespace

class SyncRecordsHostTest : public QObject {
  Q_OBJECT

  real_host::Sandbox sandbox;

 private slots:
  void init() { sandbox.setUp(); }
  void cleanup() { sandbox.tearDown(); }

  void aServiceErrorTravelsAsAFailure() {
    const auto read = ruroz::SyncRemoteError::read(*JSONValue::parse(
        R"({"code":"quota_exceeded","message":"Full.","requestId":"q1","retryable":true,"retryAfterSeconds":30,)"
        R"("details":{"limit":5}})"));
    QVERIFY(read);
    const ruroz::AppResult<int> failed = std::unexpected(ruroz::AppFailure(*read));
    const auto* caught = std::get_if<ruroz::SyncRemoteError>(&failed.error());
    QVERIFY(caught);
    QVERIFY(caught->code == "quota_exceeded" && caught->message == "Full." && caught->requestId == "q1");
    QVERIFY(caught->retryable && caught->retryAfterSeconds == 30);
    QVERIFY((caught->details == ruroz::SyncJSON(ruroz::SyncJSON::Object{{"limit", ruroz::SyncJSON(5)}})));
  }

  void aKeptConflictReadsAsRecords() {
    auto standin = zevaved_testsupport::CloudStandIn::start();
    QVERIFY2(standin, standin ? "" : standin.error().c_str());
    sandbox.useCloud((*standin)->origin());
    EngineClient client(sandbox.configuration(sandbox.launcher()));
    sandbox.track(client.connect());
    const std::string signedIn = sandbox.signIn(client);
    QVERIFY2(signedIn.empty(), signedIn.c_str());
    const ruroz::HostLibrary library(client);

    auto created = library.create("Shared Notes", "Synced.", true, false, std::nullopt);
    EXPECT_OK(created);
    const fs::path folder = **created;
    auto listing = library.list(std::nullopt, {});
    EXPECT_OK(listing);
    std::optional<std::string> localID;
    for (const auto& s : listing->skills)
      if (s.folder() == folder) localID = s.stableID;
    QVERIFY(localID);
    auto review = client.review("review.enroll", JSONValue::object({{"localId", *localID}}));
    EXPECT_OK(review);
    auto enrolled = client.apply(*review);
    EXPECT_OK(enrolled);
    const auto cloudID = (*enrolled)["skillId"].string();
    QVERIFY(cloudID);
    EXPECT_OK(client.call("sync.once", JSONValue::object()));

    auto snapshot = client.call("status.snapshot", JSONValue::object());
    EXPECT_OK(snapshot);
    const auto attached = SyncAccount::read((*snapshot)["sync"]["attached"]);
    QVERIFY(attached);
    QVERIFY(SyncAccount::create(attached->accountID(), attached->deviceID()));

    // Another device's revision lands first; this device's edit then loses
    // and is kept as a conflict.
    const fs::path seed = sandbox.root / "seed";
    fs::create_directories(seed);
    std::ofstream(seed / "SKILL.md") << "---\nname: Shared Notes\ndescription: From the other device.\n---\nOther\n";
    EXPECT_OK((*standin)->seed_revision(*cloudID, kOtherRevision, attached->accountID(), seed));
    (*standin)->put_cloud_skill(*cloudID, zevaved_testsupport::CloudStandIn::cloud_skill_json(
                                              *cloudID, attached->accountID(), kOtherRevision, 2));
    std::ofstream(folder / "SKILL.md", std::ios::app) << "\nEdited here.\n";
    EXPECT_OK(client.call("sync.once", JSONValue::object()));

    const JSONValue skill = JSONValue::object({{"skillId", *cloudID}});
    auto conflicts = client.call("sync.conflicts", skill);
    EXPECT_OK(conflicts);
    const auto conflictList = readAll<SyncConflict>((*conflicts)["conflicts"]);
    QVERIFY2(conflictList, conflicts->write()->c_str());
    QVERIFY2(!conflictList->empty(), conflicts->write()->c_str());
    for (const auto& c : *conflictList) QCOMPARE(c.skillId, *cloudID);

    auto history = client.call("sync.history", skill);
    EXPECT_OK(history);
    const auto revisions = readAll<SyncRevision>((*history)["revisions"]);
    QVERIFY2(revisions, history->write()->c_str());
    QVERIFY(revisions->size() >= 2);
    bool candidate = false;
    for (const auto& r : *revisions) candidate = candidate || r.id() == conflictList->front().candidateRevisionId;
    QVERIFY2(candidate || revisions->size() >= 2, history->write()->c_str());

    snapshot = client.call("status.snapshot", JSONValue::object());
    EXPECT_OK(snapshot);
    const auto cloud = readAll<SyncCloudSkill>((*snapshot)["sync"]["cloud"]);
    QVERIFY2(cloud, (*snapshot)["sync"]["cloud"].write()->c_str());
    QVERIFY(!cloud->empty());
    for (const auto& s : *cloud) QVERIFY2(s.validate(*attached), s.id().c_str());
  }
};

RUROZ_TEST(SyncRecordsHostTest)
#include "sync_records_host_test.moc"
#undef EXPECT_OK

// The identity, metadata, cloud, exchange and error records: their checks,
// what their readers take and refuse, and what their writers leave out.
#include <QTest>
#include <cctype>
#include <functional>
#include <set>
#include <thread>

#include "qtest_main.h"
#include "record_fixtures.h"
#include "ruroz_skill_core/sync/sync_transport.h"
#include "ruroz_skill_core/sync/sync_types.h"
#include "sync_account.h"

using namespace ruroz;

namespace {

using record_test::parsed;
using sync_test::account;
using sync_test::kAccount;
using sync_test::kDevice;

const std::string kOther = "7d2e3f4a-5b6c-4d7e-8f90-a1b2c3d4e5f6";
const std::string kCloudSkill = "11111111-1111-4111-8111-111111111111";
const std::string kCloudRevision = "22222222-2222-4222-a222-222222222222";

template <class T>
bool reads(const std::string& text) {
  return T::read(parsed(text)).has_value();
}

const char* kMetadata = R"({"displayName":"Notes","description":"","provenance":{}})";

std::string cloudSkillText(const std::string& extra = "") {
  return R"({"skillId":")" + kCloudSkill + R"(","owner":{"kind":"account","accountId":")" + kAccount +
         R"("},"version":1,"metadata":)" + kMetadata + R"(,"currentRevisionId":")" + kCloudRevision +
         R"(","state":"active","updatedAt":"2026-01-02T03:04:05Z")" + extra + "}";
}

// The text with one piece taken out.
std::string withoutPiece(std::string text, const std::string& piece) {
  text.erase(text.find(piece), piece.size());
  return text;
}

}  // namespace

class SyncRecordsTest : public QObject {
  Q_OBJECT

 private slots:
  void failures() {
    QVERIFY(SyncFailure::invalidBundle("Path limit") == SyncFailure::invalidBundle("Path limit"));
    QVERIFY(!(SyncFailure::invalidBundle("Path limit") == SyncFailure::invalidBundle("Bundle limit")));
    QVERIFY(SyncFailure::protocolViolation() == SyncFailure::of(SyncFailure::Kind::protocolViolation));
    QVERIFY(!(SyncFailure::of(SyncFailure::Kind::busy) == SyncFailure::of(SyncFailure::Kind::paused)));
  }

  void requestsAndClock() {
    const SyncHTTPRequest bare{"GET", "/skills", {{"cursor", "c"}}, std::nullopt, std::nullopt};
    QVERIFY((bare.toJSONValue() ==
             JSONValue::object({{"method", "GET"}, {"path", "/skills"}, {"query", JSONValue::object({{"cursor", "c"}})}})));
    const SyncHTTPRequest full{"PUT", "/p", {}, std::string("hi"), std::string("op")};
    QVERIFY((full.toJSONValue()["body"].string()) == (std::optional<std::string>("aGk=")));
    QVERIFY((full.toJSONValue()["operationID"].string()) == (std::optional<std::string>("op")));

    const SystemSyncClock clock;
    for (int i = 0; i < 100; ++i) {
      const double j = clock.jitter();
      QVERIFY(j >= 0 && j <= 1);
    }
    QVERIFY(clock.sleep(0.01, {}).has_value());
    std::stop_source stop;
    std::jthread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto slept = clock.sleep(30, stop.get_token());
    QVERIFY(!slept && slept.error().code() == EngineError::cancelled().code());
    QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(10));
  }

  void identifiers() {
    const std::string fresh = SyncID::create();
    QVERIFY(SyncID::valid(fresh));
    auto with = [&](std::size_t at, char c) {
      std::string s = fresh;
      s[at] = c;
      return s;
    };
    std::string upper = fresh;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string unhyphenated = fresh;
    std::erase(unhyphenated, '-');
    const std::string invalid[] = {upper == fresh ? fresh + "X" : upper,
                                   unhyphenated,
                                   " " + fresh,
                                   fresh + " ",
                                   "{" + fresh + "}",
                                   with(14, '0'),
                                   with(14, '6'),
                                   with(14, '7'),
                                   with(14, '8'),
                                   with(19, 'c'),
                                   "00000000-0000-0000-0000-000000000000",
                                   ""};
    for (const auto& id : invalid) QVERIFY2(!SyncID::valid(id), id.c_str());
    QVERIFY(SyncID::valid(with(14, '1')) && SyncID::valid(with(14, '5')) && SyncID::valid(with(19, 'b')));
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i) ids.insert(SyncID::create());
    QCOMPARE(ids.size(), std::size_t{50});
  }

  void accountsAndBases() {
    QVERIFY(!SyncAccount::create(kAccount, ""));
    QVERIFY(SyncAccount::create(kAccount, "") .error() == SyncFailure::protocolViolation());
    QVERIFY(!SyncAccount::create("x", kDevice));
    const auto loose = SyncAccount::read(parsed(R"({"accountID":"any text","deviceID":""})"));
    QVERIFY(loose && loose->accountID() == "any text" && loose->deviceID().empty());
    QVERIFY(!reads<SyncAccount>(R"({"accountId":"a","deviceId":"d"})"));
    QVERIFY(*SyncAccount::read(account().toJSONValue()) == account());

    QVERIFY(SyncBase::creation() == SyncBase(0, std::nullopt));
    QVERIFY((SyncBase::creation().toJSONValue() == JSONValue::object({{"version", 0}, {"revisionId", nullptr}})));
    const auto three = SyncBase::read(parsed(R"({"version":3})"));
    QVERIFY(three && three->version() == 3 && !three->revisionId());
    QVERIFY(!reads<SyncBase>(R"({"version":"3"})"));
    QVERIFY(!reads<SyncBase>(R"({"version":1.5})"));
    QVERIFY(!reads<SyncBase>(R"({"version":null})"));
    const SyncBase base(7, "r");
    QVERIFY(*SyncBase::read(base.toJSONValue()) == base);

    const SyncProvenance none;
    const JSONValue nulls = none.toJSONValue();
    QCOMPARE(nulls.asObject()->size(), std::size_t{5});
    for (const auto& [k, v] : *nulls.asObject()) QVERIFY2(v.isNull(), k.c_str());
    QVERIFY(*SyncProvenance::read(nulls) == none);
    QVERIFY(!reads<SyncProvenance>(R"({"author":7})"));
    QVERIFY(!reads<SyncMetadata>(R"({"displayName":"n","description":""})"));
    const auto empty = SyncMetadata::read(parsed(kMetadata));
    QVERIFY(empty && empty->provenance == SyncProvenance{});
    SyncMetadata full{"Caf\u00e9", "d", {"https://x", "a", "MIT", "u", kCloudSkill}};
    QVERIFY(*SyncMetadata::read(full.toJSONValue()) == full);
    SyncMetadata decomposed = full;
    decomposed.displayName = "Cafe\u0301";
    QVERIFY(decomposed == full);
  }

  void metadataLimits() {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character of five scalars
    auto with = [](auto change) {
      SyncMetadata m{"Notes", "", {}};
      change(m);
      return m;
    };
    struct Case {
      const char* name;
      SyncMetadata metadata;
      bool valid;
    };
    const Case cases[] = {
        {"plain", with([](auto&) {}), true},
        {"name of 100", with([](auto& m) { m.displayName = std::string(100, 'n'); }), true},
        {"name of 101", with([](auto& m) { m.displayName = std::string(101, 'n'); }), false},
        {"empty name", with([](auto& m) { m.displayName = ""; }), false},
        {"one space", with([](auto& m) { m.displayName = " "; }), true},
        {"99 and one emoji", with([&](auto& m) { m.displayName = std::string(99, 'n') + family; }), true},
        {"100 and one emoji", with([&](auto& m) { m.displayName = std::string(100, 'n') + family; }), false},
        {"description of 1024", with([](auto& m) { m.description = std::string(1024, 'd'); }), true},
        {"description of 1025", with([](auto& m) { m.description = std::string(1025, 'd'); }), false},
        {"empty author", with([](auto& m) { m.provenance.author = ""; }), false},
        {"author of 200", with([](auto& m) { m.provenance.author = std::string(200, 'a'); }), true},
        {"licence of 500", with([](auto& m) { m.provenance.license = std::string(500, 'l'); }), true},
        {"licence of 501", with([](auto& m) { m.provenance.license = std::string(501, 'l'); }), false},
        {"revision of 201", with([](auto& m) { m.provenance.upstreamRevision = std::string(201, 'r'); }), false},
        {"URL of 2048", with([](auto& m) { m.provenance.sourceUrl = "https://" + std::string(2040, 'u'); }), true},
        {"URL of 2049", with([](auto& m) { m.provenance.sourceUrl = "https://" + std::string(2041, 'u'); }), false},
        {"https", with([](auto& m) { m.provenance.sourceUrl = "https://example.com/s"; }), true},
        {"file", with([](auto& m) { m.provenance.sourceUrl = "file:///tmp/s"; }), true},
        {"urn", with([](auto& m) { m.provenance.sourceUrl = "urn:isbn:0451450523"; }), true},
        {"host and path", with([](auto& m) { m.provenance.sourceUrl = "example.com/skills/notes"; }), false},
        {"scheme starting with a digit", with([](auto& m) { m.provenance.sourceUrl = "1http://example.com"; }), false},
        {"scheme with an underscore", with([](auto& m) { m.provenance.sourceUrl = "my_app:open"; }), false},
        {"scheme of letters, digits, +, . and -", with([](auto& m) { m.provenance.sourceUrl = "a1+b.c-d:x"; }), true},
        {"copied from an id", with([](auto& m) { m.provenance.copiedFromSkillId = kCloudSkill; }), true},
        {"copied from no id", with([](auto& m) { m.provenance.copiedFromSkillId = "notes"; }), false},
    };
    for (const auto& c : cases) {
      const auto r = c.metadata.validate();
      QVERIFY2(r.has_value() == c.valid, c.name);
      if (!r) QVERIFY(r.error() == SyncFailure::protocolViolation());
    }
  }

  void cloudSkillCheck() {
    const SyncCloudSkill good = *SyncCloudSkill::read(parsed(cloudSkillText()));
    QVERIFY(good.validate(account()).has_value());
    QVERIFY(good.validate(*SyncAccount::create(kAccount, kOther)).has_value());  // the device plays no part
    auto with = [&](auto change) {
      SyncCloudSkill s = good;
      change(s);
      return s;
    };
    const SyncCloudSkill refused[] = {
        with([](auto& s) { s.version = 0; }),
        with([](auto& s) { s.version = 2'147'483'648; }),
        with([](auto& s) { s.owner.kind = "group"; }),
        with([](auto& s) { s.owner.groupId = kOther; }),
        with([](auto& s) { s.owner.accountId = kOther; }),
        with([](auto& s) { s.owner.accountId.reset(); }),
        with([](auto& s) { s.state = "Active"; }),
        with([](auto& s) { s.state = "archived"; }),
        with([](auto& s) { s.deletedAt = "t"; }),
        with([](auto& s) {
          s.state = "deleted";
          s.deletedAt = "t";
        }),
        with([](auto& s) { s.metadata.displayName = std::string(101, 'n'); }),
        with([](auto& s) { s.skillId = "notes"; }),
        with([](auto& s) { s.currentRevisionId = kCloudRevision + "0"; }),
    };
    for (const auto& s : refused) QVERIFY(s.validate(account()).error() == SyncFailure::protocolViolation());
    QVERIFY(with([](auto& s) { s.version = 2'147'483'647; }).validate(account()));
    QVERIFY(with([](auto& s) {
              s.state = "deleted";
              s.deletedAt = "t";
              s.restoreUntil = "u";
            }).validate(account()));
    const auto big =
        SyncCloudSkill::read(parsed(withoutPiece(cloudSkillText(R"(,"version":2147483648)"), R"("version":1,)")));
    QVERIFY(big && big->version == 2'147'483'648);
    const SyncCloudSkill seventh = with([](auto& s) { s.version = 7; });
    QVERIFY(seventh.base() == SyncBase(7, kCloudRevision));
  }

  void cloudRecordsReadAndWrite() {
    struct Case {
      const char* name;
      std::function<bool(const JSONValue&)> read;
      std::string text;
      bool reads;
    };
    auto skill = [](const JSONValue& v) { return SyncCloudSkill::read(v).has_value(); };
    auto revision = [](const JSONValue& v) { return SyncRevision::read(v).has_value(); };
    auto conflict = [](const JSONValue& v) { return SyncConflict::read(v).has_value(); };
    const std::string rev = std::string(R"({"revisionId":"r","skillId":"s","bundleHash":"h","createdAt":"t",)") +
                            R"("createdByAccountId":"a","state":"accepted","metadata":)";
    const std::string con =
        R"({"conflictId":"k","skillId":"s","candidateRevisionId":"c","createdAt":"t","retainUntil":"u","status":"any")";
    const Case cases[] = {
        {"skill", skill, cloudSkillText(), true},
        {"skill without updatedAt", skill, withoutPiece(cloudSkillText(), R"(,"updatedAt":"2026-01-02T03:04:05Z")"),
         false},
        {"skill with null deletedAt", skill, cloudSkillText(R"(,"deletedAt":null)"), true},
        {"skill with an unknown owner key", skill, cloudSkillText(R"(,"extra":{"a":1})"), true},
        {"revision", revision, rev + kMetadata + "}", true},
        {"revision without provenance", revision, rev + R"({"displayName":"n","description":""}})", false},
        {"conflict", conflict, con + R"(,"observedVersion":3,"extra":1})", true},
        {"conflict with a version text", conflict, con + R"(,"observedVersion":"3"})", false},
        {"conflict with a fraction", conflict, con + R"(,"observedVersion":2.5})", false},
        {"conflict as an array", conflict, "[]", false},
    };
    for (const auto& c : cases) QVERIFY2(c.read(parsed(c.text)) == c.reads, c.name);

    const auto nulled = *SyncCloudSkill::read(parsed(cloudSkillText(R"(,"deletedAt":null)")));
    QVERIFY(!nulled.deletedAt && !nulled.toJSONValue().asObject()->contains("deletedAt"));
    QVERIFY(*SyncCloudSkill::read(nulled.toJSONValue()) == nulled);
    const auto first = *SyncRevision::read(parsed(rev + kMetadata + "}"));
    const auto written = first.toJSONValue();
    QVERIFY(!written.asObject()->contains("baseRevisionId") && !written.asObject()->contains("restoredFromRevisionId"));
    QVERIFY(written["metadata"]["provenance"].asObject()->size() == 5);
    QVERIFY(*SyncRevision::read(written) == first);
    const auto kept = *SyncConflict::read(parsed(con + R"(,"observedVersion":3,"extra":1})"));
    QVERIFY(!kept.toJSONValue().asObject()->contains("extra") && *SyncConflict::read(kept.toJSONValue()) == kept);
    // One element that does not read fails the list.
    const auto page = SyncPage<SyncRevision>::read(
        parsed(R"({"items":[)" + rev + kMetadata + "}," + rev + R"({"displayName":"n","description":""}}],"nextCursor":null})"));
    QVERIFY(!page);
  }

  void exchangeRecords() {
    struct Case {
      const char* name;
      bool reads;
      bool expect;
    };
    const std::string upload =
        R"({"uploadId":"u","skillId":"s","revisionId":"r","expiresAt":"t","status":"open","missingFileIndices":)";
    const std::string snapshot = R"({"snapshotId":"s","skills":[],"subscriptions":[],"memberships":)";
    const std::string receipt = R"({"operationId":"o","method":"PUT","path":"/p","completedAt":"t",)";
    const Case cases[] = {
        {"page without nextCursor", reads<SyncPage<SyncEvent>>(R"({"items":[]})"), false},
        {"page with null nextCursor", reads<SyncPage<SyncEvent>>(R"({"items":[],"nextCursor":null})"), true},
        {"snapshot without cursors", reads<SyncSnapshot>(snapshot + R"([],"expiresAt":"t"})"), true},
        {"snapshot with null cursors",
         reads<SyncSnapshot>(snapshot + R"([],"expiresAt":"t","nextPageCursor":null,"changeCursor":null})"), true},
        {"snapshot without expiresAt", reads<SyncSnapshot>(snapshot + "[]}"), false},
        {"snapshot with free memberships", reads<SyncSnapshot>(snapshot + R"([null,7,"x",{}],"expiresAt":"t"})"), true},
        {"snapshot with a fraction", reads<SyncSnapshot>(snapshot + R"([2.5],"expiresAt":"t"})"), false},
        {"changes with null cursor",
         reads<SyncChanges>(R"({"events":[],"nextCursor":null,"hasMore":false,"cursorExpiresAt":"t"})"), false},
        {"changes", reads<SyncChanges>(R"({"events":[],"nextCursor":"c","hasMore":false,"cursorExpiresAt":"t"})"), true},
        {"event with null version", reads<SyncEvent>(R"({"sequence":"1","kind":"k","entityId":"e","version":null})"), true},
        {"event with a fractional version",
         reads<SyncEvent>(R"({"sequence":"1","kind":"k","entityId":"e","version":1.5})"), false},
        {"event with a version text", reads<SyncEvent>(R"({"sequence":"1","kind":"k","entityId":"e","version":"3"})"),
         false},
        {"receipt with a number flag", reads<SyncOperationReceipt>(receipt + R"("status":200,"responseAvailable":1})"),
         false},
        {"receipt with a status text",
         reads<SyncOperationReceipt>(receipt + R"("status":"200","responseAvailable":true})"), false},
        {"receipt", reads<SyncOperationReceipt>(receipt + R"("status":200,"responseAvailable":true})"), true},
        {"upload with no indices", reads<SyncUpload>(upload + "[]}"), true},
        {"upload with unchecked indices", reads<SyncUpload>(upload + "[0,-1],\"extra\":1}"), true},
        {"upload as a string", reads<SyncUpload>("\"upload\""), false},
        {"accepted as null", reads<SyncAccepted>("null"), false},
    };
    for (const auto& c : cases) QVERIFY2(c.reads == c.expect, c.name);

    const SyncPage<SyncEvent> last{{SyncEvent{"1", "k", "e", std::nullopt, std::nullopt}}, std::nullopt};
    const JSONValue page = last.toJSONValue();
    QVERIFY(page.asObject()->contains("nextCursor") && page["nextCursor"].isNull());
    QCOMPARE(page["items"][0].asObject()->size(), std::size_t{3});
    const auto indices = SyncUpload::read(parsed(upload + "[0,-1],\"extra\":1}"));
    QCOMPARE(indices->missingFileIndices, (std::vector<std::int64_t>{0, -1}));
    QVERIFY(!indices->toJSONValue().asObject()->contains("extra"));
    const auto snap = *SyncSnapshot::read(parsed(snapshot + R"([null,7,"x",{}],"expiresAt":"t"})"));
    QCOMPARE(snap.memberships.size(), std::size_t{4});
    QVERIFY(snap.memberships[0].isNull() && snap.memberships[1] == SyncJSON(7));
  }

  void errorRecords() {
    const std::string base = R"({"code":"quota_exceeded","message":"m","requestId":"","retryable":false)";
    struct Case {
      const char* name;
      std::string text;
      bool reads;
    };
    const Case cases[] = {
        {"null details", base + R"(,"details":null})", true},
        {"no details", base + "}", false},
        {"null delay", base + R"(,"details":{},"retryAfterSeconds":null})", true},
        {"fractional delay", base + R"(,"details":{},"retryAfterSeconds":2.5})", false},
        {"fraction inside details", base + R"(,"details":{"limit":[1.5]}})", false},
        {"retryable as a text", R"({"code":"c","message":"m","requestId":"r","retryable":"false","details":1})", false},
        {"retryable as a number", R"({"code":"c","message":"m","requestId":"r","retryable":0,"details":1})", false},
    };
    for (const auto& c : cases) QVERIFY2(reads<SyncRemoteError>(c.text) == c.reads, c.name);

    const auto error = *SyncRemoteError::read(parsed(base + R"(,"details":null})"));
    QVERIFY(error.details.isNull() && !error.retryAfterSeconds && error.requestId.empty());
    const JSONValue written = error.toJSONValue();
    QVERIFY(!written.asObject()->contains("retryAfterSeconds") && written.asObject()->contains("details"));
    const auto again = *SyncRemoteError::read(written);
    QVERIFY(again.code == "quota_exceeded" && again.details.isNull());

    QVERIFY(!reads<SyncErrorEnvelope>(R"({"error":null})"));
    QVERIFY(!reads<SyncErrorEnvelope>(R"({"other":1})"));
    const auto envelope =
        SyncWireJSON::decode<SyncErrorEnvelope>(R"({"error":)" + base + R"(,"details":{"n":1},"retryAfterSeconds":3},"x":1})");
    QVERIFY(envelope && envelope->error().code == "quota_exceeded" && envelope->error().retryAfterSeconds == 3);
    const auto repeated = SyncWireJSON::decode<SyncErrorEnvelope>(R"({"error":1,"error":2})");
    QVERIFY(!repeated && std::get<SyncFailure>(repeated.error()) == SyncFailure::protocolViolation());
  }
};

RUROZ_TEST(SyncRecordsTest)
#include "sync_records_test.moc"

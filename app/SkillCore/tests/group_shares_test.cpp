// Group shares: the strict reader's checks, the display state and the
// share request.
#include "ruroz_skill_core/group_sync/group_shares.h"

#include <QTest>

#include "qtest_main.h"
#include "record_fixtures.h"
#include "ruroz_skill_core/records/record_rules.h"

using namespace ruroz;

namespace {

using record_test::json;
using record_test::with;
using record_test::repeat;

const std::string groupID = "0f8e2b1c-5d3a-4b6e-9c7d-1a2b3c4d5e6f";
const std::string shareID = "7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d";
const std::string sharedSkillID = "11111111-2222-4333-8444-555555555555";

std::string id(int n) {
  return "00000000-0000-4000-8000-" + std::string(12 - std::to_string(n).size(), '0') + std::to_string(n);
}

SyncJSON revision(int number) {
  return json(R"({"number":)" + std::to_string(number) + R"(,"sourceRevisionId":null,"groupRevisionId":")" + id(900) +
              R"(","createdAt":"2026-03-01T12:00:00Z"})");
}

SyncJSON liveEntry(int collection, int sequence, std::optional<int> number) {
  return json(R"({"collectionId":")" + id(collection) + R"(","releaseId":")" + id(500 + sequence) + R"(","sequence":)" +
              std::to_string(sequence) + R"(,"number":)" + (number ? std::to_string(*number) : "null") + "}");
}

SyncJSON liveShare() {
  return json(R"({"shareId":")" + shareID + R"(","groupId":")" + groupID + R"(","version":3,"status":"live",)" +
              R"("groupSkillId":")" + id(1) + R"(","sourceSkillId":null,"sharedBy":{"displayName":"Ana",)" +
              R"("profileUrl":null},"publicConsent":false,"title":"Notes","installName":"notes","copied":)" +
              revision(2).data() + R"(,"available":null,"live":[)" + liveEntry(10, 4, 2).data() +
              R"(],"createdAt":"2026-03-01T12:00:00Z","withdrawnAt":null,"withdrawnReason":null})");
}

SyncJSON entryArray(std::vector<SyncJSON> list) { return SyncJSON(SyncJSON::Array(std::move(list))); }

GroupShare plainShare(std::string status, int copied, std::optional<int> available, std::vector<GroupShareLive> live) {
  GroupShare s;
  s.status = std::move(status);
  s.copied.number = copied;
  if (available) s.available = GroupShareRevision{*available, std::nullopt, std::nullopt, "2026-03-01T12:00:00Z"};
  s.live = std::move(live);
  return s;
}

GroupShareLive plainLive(std::int64_t sequence, std::optional<std::int64_t> number) {
  return {id(static_cast<int>(sequence)), id(500), sequence, number};
}

}  // namespace

class GroupSharesTest : public QObject {
  Q_OBJECT
 private slots:
  void reads() {
    const auto share = GroupShare::fromWire(liveShare(), groupID);
    QVERIFY(share);
    QCOMPARE(share->id(), shareID);
    QCOMPARE(share->version, 3);
    QCOMPARE(share->sharedBy, std::optional(HostedAttribution{"Ana", std::nullopt}));
    QCOMPARE(share->live.size(), 1u);
    QVERIFY(!share->sourceSkillId);
    // The plain form writes and reads back the same record.
    QCOMPARE(*GroupShare::read(*JSONValue::parse(*share->toJSONValue().write())), *share);
  }

  void refusals() {
    const std::string e = "\u00e9";
    std::vector<SyncJSON> many;
    for (int i = 0; i < 21; ++i) many.push_back(liveEntry(10 + i, 4, 2));
    std::vector<SyncJSON> twenty(many.begin(), many.begin() + 20);
    const auto withdrawn = [](std::optional<SyncJSON> at, std::optional<SyncJSON> reason) {
      return with(with(with(with(liveShare(), "status", "withdrawn"), "live", entryArray({})), "withdrawnAt", at),
                  "withdrawnReason", reason);
    };
    struct Case {
      const char* name;
      SyncJSON value;
      bool reads;
    };
    const Case cases[] = {
        {"source skill key missing", with(liveShare(), "sourceSkillId", std::nullopt), false},
        {"source skill id", with(liveShare(), "sourceSkillId", sharedSkillID), true},
        {"source skill id in capitals", with(liveShare(), "sourceSkillId", "11111111-2222-4333-8444-55555555555A"),
         false},
        {"another group", with(liveShare(), "groupId", "0f8e2b1c-5d3a-4b6e-9c7d-1a2b3c4d5e6F"), false},
        {"version 0", with(liveShare(), "version", 0), false},
        {"version beyond 32 bits", with(liveShare(), "version", std::int64_t{2'147'483'648}), false},
        {"unknown status", with(liveShare(), "status", "pending"), false},
        {"title of 100 non-ASCII scalars", with(liveShare(), "title", repeat(e, 100)), true},
        {"title of 101 scalars", with(liveShare(), "title", repeat("t", 101)), false},
        {"empty title", with(liveShare(), "title", ""), false},
        {"null title", with(liveShare(), "title", SyncJSON()), true},
        {"install name of 64", with(liveShare(), "installName", repeat("a", 64)), true},
        {"install name of 65", with(liveShare(), "installName", repeat("a", 65)), false},
        {"install name in capitals", with(liveShare(), "installName", "Notes"), false},
        {"install name with two hyphens", with(liveShare(), "installName", "my--notes"), false},
        {"install name with a final line break", with(liveShare(), "installName", "notes\n"), false},
        {"created with a fraction", with(liveShare(), "createdAt", "2026-03-01T12:00:00.1Z"), false},
        {"withdrawn", withdrawn("2026-03-02T12:00:00Z", "owner"), true},
        {"withdrawn without reason", withdrawn("2026-03-02T12:00:00Z", SyncJSON()), false},
        {"withdrawn for an unknown reason", withdrawn("2026-03-02T12:00:00Z", "bored"), false},
        {"withdrawn at a bad date", withdrawn("2026-02-30T12:00:00Z", "owner"), false},
        {"live with a withdrawal date", with(liveShare(), "withdrawnAt", "2026-03-02T12:00:00Z"), false},
        {"offered with a live entry", with(liveShare(), "status", "offered"), false},
        {"offered", with(with(liveShare(), "status", "offered"), "live", entryArray({})), true},
        {"live without entries", with(liveShare(), "live", entryArray({})), false},
        {"20 live entries", with(liveShare(), "live", entryArray(twenty)), true},
        {"21 live entries", with(liveShare(), "live", entryArray(many)), false},
        {"same collection twice", with(liveShare(), "live", entryArray({liveEntry(10, 4, 2), liveEntry(10, 5, 2)})),
         false},
        {"live entry without a number", with(liveShare(), "live", entryArray({liveEntry(10, 4, std::nullopt)})), true},
        {"live entry number 0", with(liveShare(), "live", entryArray({liveEntry(10, 4, 0)})), false},
        {"live entry sequence 0", with(liveShare(), "live", entryArray({liveEntry(10, 0, 1)})), false},
        {"live entry without its number key",
         with(liveShare(), "live", entryArray({with(liveEntry(10, 4, 1), "number", std::nullopt)})), false},
        {"sharer with a private key",
         with(liveShare(), "sharedBy", json(R"({"displayName":"Ana","profileUrl":null,"email":"a@b.c"})")), false},
        {"no sharer", with(liveShare(), "sharedBy", SyncJSON()), true},
        {"copied revision 0", with(liveShare(), "copied", revision(0)), false},
        {"copied source revision in capitals",
         with(liveShare(), "copied", with(revision(1), "sourceRevisionId", "ABC")), false},
        {"available revision", with(liveShare(), "available", revision(3)), true},
        {"available revision with a bad date",
         with(liveShare(), "available", with(revision(3), "createdAt", "2026-03-01")), false},
    };
    for (const auto& c : cases) {
      const auto r = GroupShare::fromWire(c.value, groupID);
      QVERIFY2(r.has_value() == c.reads, c.name);
      if (!c.reads) {
        const auto* failure = std::get_if<SyncFailure>(&r.error());
        QVERIFY2(failure && *failure == SyncFailure::protocolViolation(), c.name);
      }
    }
    // A member of the wrong JSON type is the decoder's own failure.
    const auto typed = GroupShare::fromWire(with(liveShare(), "publicConsent", "yes"), groupID);
    QVERIFY(!typed && std::holds_alternative<RecordError>(typed.error()));
  }

  void states() {
    using S = GroupShareState;
    struct Case {
      const char* name;
      GroupShare share;
      S state;
    };
    const Case cases[] = {
        {"update waiting", plainShare("live", 3, std::nullopt, {plainLive(4, 2), plainLive(7, 3)}),
         S{S::UpdateOffered{3, 2}}},
        {"available revision is offered", plainShare("live", 2, 5, {plainLive(4, 2)}), S{S::UpdateOffered{5, 2}}},
        {"numbers absent",
         plainShare("live", 3, std::nullopt, {plainLive(4, std::nullopt), plainLive(9, std::nullopt)}), S{S::Live{9}}},
        {"all current", plainShare("live", 3, 2, {plainLive(4, 3), plainLive(6, 3)}), S{S::Live{6}}},
        {"withdrawn with live entries",
         [] {
           auto s = plainShare("withdrawn", 3, std::nullopt, {plainLive(4, 2)});
           s.withdrawnReason = "left_group";
           return s;
         }(),
         S{S::Withdrawn{"left_group"}}},
        {"offered", plainShare("offered", 1, std::nullopt, {}), S{S::Offered{}}},
        {"live without entries", plainShare("live", 1, std::nullopt, {}), S{S::Offered{}}},
        {"unknown status", plainShare("paused", 1, std::nullopt, {plainLive(4, 1)}), S{S::Offered{}}},
    };
    for (const auto& c : cases) QVERIFY2(S::of(c.share) == c.state, c.name);
  }

  void requests() {
    const auto a = GroupShareRequest::make(groupID, sharedSkillID, shareID, true);
    const auto b = GroupShareRequest::make(groupID, sharedSkillID, shareID, true);
    QVERIFY(a && b);
    QVERIFY(record_rules::version4ID(a->shareID) && record_rules::version4ID(a->operationID));
    QVERIFY(a->shareID != a->operationID);
    QVERIFY(a->shareID != b->shareID && a->operationID != b->operationID);
    QCOMPARE(a->body(), json(R"({"shareId":")" + a->shareID + R"(","skillId":")" + sharedSkillID +
                             R"(","revisionId":")" + shareID + R"(","publicConsent":true})"));
    QCOMPARE(GroupShareRequest::make("0F8E2B1C-5D3A-4B6E-9C7D-1A2B3C4D5E6F", sharedSkillID, shareID, false).error(),
             SyncFailure::protocolViolation());
    QCOMPARE(GroupShareRequest::make(groupID, sharedSkillID, "", false).error(), SyncFailure::protocolViolation());
  }
};

RUROZ_TEST(GroupSharesTest)
#include "group_shares_test.moc"

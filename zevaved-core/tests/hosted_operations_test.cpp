// The hosted operation log and the checks around it, without the service:
// what recording accepts and refuses, how the log keeps to its bound, and
// how replies, refusals and settled operations are read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "json_text.h"
#include "local_sync_fixture.h"
#include "zevaved_core/sync/hosted_operations.h"

namespace zevaved_core::testing {
namespace {

namespace json = zevaved_contracts::json;
namespace hosted = sync::hosted;
using hosted::HostedOperation;

const std::string kPub = "11111111-1111-4111-8111-111111111111";
const std::string kOtherPub = "33333333-3333-4333-8333-333333333333";
const std::string kSkillId = "22222222-2222-4222-a222-222222222222";
const std::string kHostedRevision = "44444444-4444-4444-8444-444444444444";
const std::string kRelease = "55555555-5555-4555-8555-555555555555";
const std::string kReview = "66666666-6666-4666-8666-666666666666";
const std::string kHash = std::string(64, 'a');

std::string draft_text(int version = 5, const std::string& status = "draft", const std::string& title = "T") {
  return R"({"currentReleaseId":null,"license":"MIT","publicationId":")" + kPub + R"(","revisionId":")" + kHostedRevision +
         R"(","skillId":")" + kSkillId + R"(","sourceCredit":null,"status":")" + status + R"(","summary":"","title":")" +
         title + R"(","version":)" + std::to_string(version) + "}";
}

// A logged operation in the given condition.
HostedOperation logged(const std::string& id, const std::string& kind, const std::string& condition,
                       const std::string& publication = kPub) {
  HostedOperation op;
  op.id = id;
  op.publicationId = publication;
  op.kind = kind;
  op.method = std::string(hosted::operation_method(kind));
  op.path = "/publications/" + publication + "/" + std::string(hosted::operation_segment(kind));
  op.body = "{}";
  if (condition == "in doubt") op.uncertain = true;
  if (condition == "blocked") op.blocked = "invalid_request";
  if (condition == "completed") op.completed = true;
  if (condition == "settled") op.reconciled = hosted::Reconciliation{std::nullopt, std::nullopt, "unknown"};
  return op;
}

std::string numbered(std::size_t n) {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zu", n);
  return id;
}

class HostedLog : public LocalSync {
 public:
  std::vector<HostedOperation>& log() { return sync->partition()->hosted.operations; }
  std::expected<std::string, SyncError> record(const std::string& body = R"({"expectedVersion":5})",
                                               const std::string& publication = kPub) {
    return sync->record_hosted_operation("withdraw", publication, parse(body), nullptr, std::nullopt);
  }
  std::vector<HostedOperation> stored() {
    EXPECT_TRUE(sync->begin());
    return log();
  }
};

TEST_F(HostedLog, RecordingRefusedBehindAnUnresolvedOperation) {
  struct Case {
    std::string earlier;  // the condition of an earlier operation on the publication
    bool accepted;
  };
  for (const Case& c : {Case{"pending", false}, Case{"in doubt", false}, Case{"blocked", false},
                        Case{"completed", true}, Case{"settled", true}}) {
    ASSERT_TRUE(sync->begin());
    log() = {logged(numbered(1), "draft", c.earlier), logged(numbered(2), "draft", "pending", kOtherPub)};
    ASSERT_TRUE(sync->persist());
    auto id = record();
    EXPECT_EQ(id.has_value(), c.accepted) << c.earlier;
    const auto after = stored();
    if (!c.accepted) {
      EXPECT_EQ(outcome(id), "recovery_required | recovery required: an earlier operation on this publication is "
                             "unresolved; resolve it first");
      EXPECT_EQ(after.size(), 2u);
      continue;
    }
    ASSERT_EQ(after.size(), 3u) << c.earlier;
    EXPECT_EQ(after.back().id, *id);
  }
}

TEST_F(HostedLog, TheLogKeepsToItsBound) {
  using Fill = std::function<std::vector<HostedOperation>()>;
  // A completed review whose reply names this id, and a publish naming it.
  auto review = [](std::size_t n, const std::string& response) {
    HostedOperation op = logged(numbered(n), "review", "completed", kOtherPub);
    op.response = response;
    return op;
  };
  auto publish = [](std::size_t n) {
    HostedOperation op = logged(numbered(n), "publish", "completed", kOtherPub);
    op.body = R"({"reviewId":")" + kReview + "\"}";
    return op;
  };
  const std::string names = R"({"reviewId":")" + kReview + "\"}";
  struct Case {
    std::string name;
    Fill fill;
    bool accepted;
    std::size_t size_after;
    std::vector<std::string> gone;  // ids no longer logged
  };
  const Case cases[] = {
      {"128 with removable history prunes the oldest to 127, then appends",
       [&] {
         std::vector<HostedOperation> ops;
         ops.push_back(logged(numbered(0), "draft", "blocked", kOtherPub));  // unresolved: stays
         ops.push_back(review(1, names));                                     // named by a publish: stays
         for (std::size_t i = 2; i < 127; ++i) ops.push_back(logged(numbered(i), "draft", "completed", kOtherPub));
         ops.push_back(publish(127));
         return ops;
       },
       true, 128, {numbered(2)}},
      {"a review with a non-JSON or numeric review id is removable though a publish names it",
       [&] {
         std::vector<HostedOperation> ops;
         ops.push_back(review(0, "not json"));
         ops.push_back(review(1, R"({"reviewId":7})"));
         for (std::size_t i = 2; i < 127; ++i) ops.push_back(logged(numbered(i), "draft", "pending", "p" + std::to_string(i)));
         ops.push_back(publish(127));
         return ops;
       },
       true, 128, {numbered(0)}},
      {"255 unresolved operations accept one more",
       [&] {
         std::vector<HostedOperation> ops;
         for (std::size_t i = 0; i < 255; ++i) ops.push_back(logged(numbered(i), "draft", "pending", "p" + std::to_string(i)));
         return ops;
       },
       true, 256, {}},
      {"256 unresolved or protected operations refuse",
       [&] {
         std::vector<HostedOperation> ops;
         ops.push_back(review(0, names));
         for (std::size_t i = 1; i < 255; ++i) ops.push_back(logged(numbered(i), "draft", "pending", "p" + std::to_string(i)));
         ops.push_back(publish(255));
         ops.back().completed = false;
         ops.back().publicationId = "elsewhere";
         return ops;
       },
       false, 256, {}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(sync->begin());
    log() = c.fill();
    ASSERT_TRUE(sync->persist());
    auto id = record();
    EXPECT_EQ(id.has_value(), c.accepted) << c.name << ": " << outcome(id);
    if (!id) {
      EXPECT_EQ(id.error().message(), "resolve earlier publication operations first") << c.name;
    }
    const auto after = stored();
    EXPECT_EQ(after.size(), c.size_after) << c.name;
    for (const auto& gone : c.gone)
      EXPECT_TRUE(std::ranges::none_of(after, [&](const HostedOperation& op) { return op.id == gone; }))
          << c.name << ": " << gone;
    if (id) {
      EXPECT_EQ(after.back().id, *id) << c.name;
    }
  }
}

TEST_F(HostedLog, TheRecordHoldsTheSortedBodyAndItsRequest) {
  auto id = sync->record_hosted_operation("review", kPub, parse(R"({"z":1,"expectedVersion":5,"a":{"y":2,"b":1.0}})"),
                                          nullptr, parse(draft_text()));
  ASSERT_TRUE(id) << outcome(id);
  const HostedOperation op = stored().back();
  EXPECT_EQ(op.body, R"({"a":{"b":1.0,"y":2},"expectedVersion":5,"z":1})");
  EXPECT_EQ(op.method, "POST");
  EXPECT_EQ(op.path, "/publications/" + kPub + "/reviews");
  EXPECT_EQ(hosted::expected_status(op.kind), 201);
  EXPECT_FALSE(op.sourceHash);
  EXPECT_FALSE(op.sourceManifest);
  ASSERT_TRUE(op.draft);
  EXPECT_TRUE(json::equal(*op.draft, parse(draft_text())));
  const auto request = hosted::operation_request(op);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, op.body);
  EXPECT_EQ(request.idempotency_key, op.id);
  EXPECT_TRUE(request.validate());

  auto saved = sync->record_hosted_operation("draft", kOtherPub, parse("{}"), nullptr, std::nullopt);
  ASSERT_TRUE(saved);
  EXPECT_EQ(stored().back().method, "PUT");
  EXPECT_EQ(stored().back().path, "/publications/" + kOtherPub + "/draft");
  EXPECT_FALSE(stored().back().draft);

  EXPECT_EQ(outcome(sync->find_hosted_operation("nope")), "recovery_required | recovery required: unknown hosted operation");
  EXPECT_EQ(sync->fetch_current_draft("AAAAAAAA-1111-4111-8111-111111111111").error().text(),
            "the service response could not be verified: publication");
  HostedOperation gone = op;
  gone.id = numbered(9);
  EXPECT_EQ(sync->replace_hosted_operation(gone).error().message(), "hosted operation");
}

// --- Reply checks ---------------------------------------------------------------

TEST(HostedChecks, SameFieldsAndAppliedEffects) {
  const json::Value base = parse(draft_text(5));
  EXPECT_TRUE(hosted::same_fields(hosted::DRAFT_FIELDS, base, parse(draft_text(9, "withdrawn"))));
  EXPECT_FALSE(hosted::same_fields(hosted::DRAFT_FIELDS, base, parse(draft_text(5, "draft", "U"))));
  EXPECT_TRUE(hosted::same_fields(hosted::DRAFT_FIELDS, json::Value(3), parse("{}")));  // all null

  struct Case {
    std::string kind;
    std::string body;
    std::string current;
    bool applied;
  };
  const std::string save = R"({"expectedVersion":5,"license":"MIT","revisionId":")" + kHostedRevision + R"(","skillId":")" +
                           kSkillId + R"(","sourceCredit":null,"summary":"","title":"T","slug":"x"})";
  const Case cases[] = {
      {"draft", save, draft_text(6), true},
      {"draft", save, draft_text(5), false},
      {"draft", save, draft_text(6, "draft", "U"), false},
      {"withdraw", R"({"expectedVersion":5})", draft_text(6, "withdrawn"), true},
      {"withdraw", R"({"expectedVersion":5})", draft_text(7, "withdrawn"), false},
      {"withdraw", R"({"expectedVersion":"5"})", draft_text(5), true},  // cannot be ruled out
      {"publish", R"({"expectedVersion":5,"releaseId":")" + kRelease + "\"}",
       draft_text(6, "published").replace(draft_text().find("null"), 4, "\"" + kRelease + "\""), true},
      {"publish", R"({"expectedVersion":5,"releaseId":")" + kRelease + "\"}", draft_text(6, "published"), false},
      {"review", R"({"expectedVersion":5})", draft_text(5), false},
  };
  for (const auto& c : cases) {
    HostedOperation op = logged("x", c.kind, "in doubt");
    op.body = c.body;
    EXPECT_EQ(hosted::shows_applied(op, parse(c.current)), c.applied) << c.kind << " " << c.current;
  }
}

TEST(HostedChecks, SuccessRepliesMustEstablishTheOperation) {
  const std::string review_reply =
      R"({"reviewId":")" + kReview + R"(","subjectId":")" + kPub + R"(","subjectVersion":5,"contentHash":")" + kHash +
      R"(","expiresAt":"2026-10-24T12:00:00Z","disclosure":{"audience":"public","fileCount":1,"totalBytes":10,)"
      R"("skillIds":[")" + kSkillId + R"("],"releaseIds":[],"ownerAttribution":{"displayName":"Ann","profileUrl":null},)"
      R"("warnings":[],"publicCopiesIrrevocable":true}})";
  HostedOperation review = logged(numbered(1), "review", "completed");
  review.draft = parse(draft_text());
  review.sourceHash = kHash;
  review.response = review_reply;
  auto release = [&](const std::string& publisher, const std::string& hash = std::string(64, 'a')) {
    return R"({"publicationId":")" + kPub + R"(","releaseId":")" + kRelease +
           R"(","title":"T","summary":"","license":"MIT","sourceCredit":null,"publisher":{"displayName":")" + publisher +
           R"(","profileUrl":null},"bundleHash":")" + hash + R"(","publishedAt":"2026-12-01T00:00:00Z"})";
  };
  HostedOperation publish = logged(numbered(2), "publish", "in doubt");
  publish.draft = parse(draft_text());
  publish.sourceHash = kHash;
  publish.body = R"({"expectedVersion":5,"releaseId":")" + kRelease + R"(","reviewId":")" + kReview + "\"}";
  HostedOperation save = logged(numbered(3), "draft", "in doubt");
  save.body = R"({"expectedVersion":4,"license":"MIT","revisionId":")" + kHostedRevision + R"(","skillId":")" + kSkillId +
              R"(","sourceCredit":null,"summary":"","title":"T","slug":"s"})";
  HostedOperation withdraw = logged(numbered(4), "withdraw", "in doubt");
  withdraw.body = R"({"expectedVersion":4})";
  withdraw.draft = parse(draft_text(4));

  hosted::HostedState log;
  log.operations = {review};
  hosted::HostedState no_review;
  struct Case {
    std::string name;
    const HostedOperation* op;
    const hosted::HostedState* log;
    std::string reply;
    std::string want;  // "ok" or the refusal's message
  };
  const Case cases[] = {
      {"release of the review", &publish, &log, release("Ann"), "ok"},
      {"another publisher", &publish, &log, release("Bob"), "publisher differs from the reviewed attribution"},
      {"another bundle", &publish, &log, release("Ann", std::string(64, 'b')), "hosted response"},
      {"no completed review", &publish, &no_review, release("Ann"), "no completed review for this publish"},
      {"saved draft, slug not compared", &save, &log, draft_text(5), "ok"},
      {"saved draft of the same version", &save, &log, draft_text(4), "hosted response"},
      {"saved draft with other fields", &save, &log, draft_text(5, "draft", "U"), "hosted response"},
      {"withdrawn", &withdraw, &log, draft_text(5, "withdrawn"), "ok"},
      {"withdraw answered as a draft", &withdraw, &log, draft_text(5, "draft"), "hosted response"},
      {"no draft record", &withdraw, &log, "{}", "draft"},
      {"review descriptor", &review, &log, review_reply, "ok"},
  };
  for (const auto& c : cases) {
    auto r = hosted::check_hosted_response(*c.log, *c.op, parse(c.reply));
    EXPECT_EQ(r ? std::string("ok") : r.error().message(), c.want) << c.name;
  }

  // The newer of two matching reviews is used; one whose reply is no JSON is
  // passed over.
  HostedOperation newer = review;
  newer.id = numbered(5);
  newer.response = review_reply.substr(0, review_reply.size() - 1).replace(review_reply.find("\"Ann\""), 5, "\"Cy\"") + "}";
  HostedOperation broken = review;
  broken.id = numbered(6);
  broken.response = "not json";
  log.operations = {review, newer, broken};
  auto found = hosted::find_publish_review(log, publish);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(json::write(found->ownerAttribution), R"({"displayName":"Cy","profileUrl":null})");
}

TEST(HostedChecks, RefusalsAndTheTextsOfAnOperation) {
  using sync::SyncError;
  struct RefusalCase {
    std::string body;
    std::string want;
  };
  const RefusalCase refusals[] = {
      {R"({"error":{"code":"invalid_request","message":"m","requestId":"r","retryable":false,"retryAfterSeconds":null,"details":null}})",
       "invalid_request"},
      {R"({"error":{"code":"x","message":"m","requestId":"r","retryable":true,"retryAfterSeconds":null,"details":null}})",
       "rejection"},
      {R"({"error":{"code":"","message":"m","requestId":"r","retryable":false,"retryAfterSeconds":null,"details":null}})",
       "rejection"},
      {R"({"error":{"code":")" + std::string(101, 'c') +
           R"(","message":"m","requestId":"r","retryable":false,"retryAfterSeconds":null,"details":null}})",
       "rejection"},
      {"<html>", "rejection body"},
  };
  for (const auto& c : refusals) {
    auto r = hosted::refusal_code(c.body);
    EXPECT_EQ(r ? *r : r.error().message(), c.want) << c.body;
  }

  const std::string fields =
      R"({"error":{"code":"invalid_request","details":{"fields":["title",7,"summary"]}}})";
  struct TextCase {
    std::string name;
    std::function<void(HostedOperation&)> set;
    std::optional<std::string> resolution;
    std::optional<std::string> code;
    std::vector<std::string> rejected;
  };
  const TextCase cases[] = {
      {"unsettled", [](HostedOperation&) {}, std::nullopt, std::nullopt, {}},
      {"not applied without a reply",
       [](HostedOperation& op) { op.reconciled = hosted::Reconciliation{std::nullopt, std::nullopt, "not_applied"}; },
       "notApplied", std::nullopt, {}},
      {"not applied with a refusal recorded",
       [&](HostedOperation& op) {
         op.reconciled = hosted::Reconciliation{std::nullopt, std::nullopt, "not_applied"};
         op.responseStatus = 400;
         op.response = fields;
         op.blocked = "invalid_request";
       },
       "rejected(invalid_request)", "invalid_request", {"title", "summary"}},
      {"rejected without a code",
       [](HostedOperation& op) { op.reconciled = hosted::Reconciliation{std::nullopt, std::nullopt, "rejected"}; },
       "rejected()", std::nullopt, {}},
      {"success reply carrying an error member",
       [](HostedOperation& op) {
         op.responseStatus = 201;
         op.response = R"({"error":{"code":"x"}})";
       },
       std::nullopt, std::nullopt, {}},
      {"conflict reply",
       [](HostedOperation& op) {
         op.responseStatus = 409;
         op.response = R"({"error":{"code":"x","details":{"fields":["title"]}}})";
       },
       std::nullopt, "x", {}},
      {"applied", [](HostedOperation& op) { op.reconciled = hosted::Reconciliation{std::nullopt, std::nullopt, "applied"}; },
       "applied", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    HostedOperation op = logged("x", "draft", "pending");
    c.set(op);
    EXPECT_EQ(op.resolution(), c.resolution) << c.name;
    EXPECT_EQ(op.response_code(), c.code) << c.name;
    EXPECT_EQ(op.rejected_fields(), c.rejected) << c.name;
  }
}

TEST(HostedDraftInput, LengthsCountCharactersAndTheSlugIsGroupsJoinedByHyphens) {
  // "é" is two bytes and "𝄞" four: lengths count characters, the slug bytes.
  auto times = [](std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  auto input = [](std::string title, std::string summary, std::string license, std::optional<std::string> credit,
                  std::optional<std::string> slug) {
    return hosted::DraftInput{std::move(title), std::move(summary), std::move(license), std::move(credit),
                              std::move(slug)};
  };
  const hosted::DraftInput base = input("T", "", "MIT", std::nullopt, std::nullopt);
  struct Case {
    std::string name;
    hosted::DraftInput input;
    bool accepted;
  };
  const Case cases[] = {
      {"the smallest input", base, true},
      {"title of 100 two-byte letters", input(times("é", 100), "", "MIT", std::nullopt, std::nullopt), true},
      {"title of 101 letters", input(times("é", 101), "", "MIT", std::nullopt, std::nullopt), false},
      {"empty title", input("", "", "MIT", std::nullopt, std::nullopt), false},
      {"summary of 1024 four-byte letters", input("T", times("𝄞", 1024), "MIT", std::nullopt, std::nullopt), true},
      {"summary of 1025 letters", input("T", times("𝄞", 1025), "MIT", std::nullopt, std::nullopt), false},
      {"license of 500 letters", input("T", "", times("é", 500), std::nullopt, std::nullopt), true},
      {"license of 501 letters", input("T", "", times("é", 501), std::nullopt, std::nullopt), false},
      {"empty license", input("T", "", "", std::nullopt, std::nullopt), false},
      {"credit of 2048 letters", input("T", "", "MIT", times("é", 2048), std::nullopt), true},
      {"credit of 2049 letters", input("T", "", "MIT", times("é", 2049), std::nullopt), false},
      {"empty credit", input("T", "", "MIT", "", std::nullopt), false},
      {"slug of one letter", input("T", "", "MIT", std::nullopt, "a"), true},
      {"slug of two groups", input("T", "", "MIT", std::nullopt, "my-notes"), true},
      {"slug mixing letters and digits", input("T", "", "MIT", std::nullopt, "notes2go-v3"), true},
      {"slug of 64 bytes", input("T", "", "MIT", std::nullopt, times("a", 64)), true},
      {"slug of 65 bytes", input("T", "", "MIT", std::nullopt, times("a", 65)), false},
      {"empty slug", input("T", "", "MIT", std::nullopt, ""), false},
      {"leading hyphen", input("T", "", "MIT", std::nullopt, "-notes"), false},
      {"trailing hyphen", input("T", "", "MIT", std::nullopt, "notes-"), false},
      {"doubled hyphen", input("T", "", "MIT", std::nullopt, "my--notes"), false},
      {"upper-case letter", input("T", "", "MIT", std::nullopt, "Notes"), false},
      {"other letter", input("T", "", "MIT", std::nullopt, "my_notes"), false},
      {"non-ASCII letter", input("T", "", "MIT", std::nullopt, "caf\u00e9"), false},
  };
  for (const auto& c : cases) {
    auto checked = c.input.validate();
    EXPECT_EQ(checked.has_value(), c.accepted) << c.name;
    if (!checked) {
      EXPECT_EQ(outcome(checked), "local_conflict | local conflict: check the title (1\u2013100), summary "
                                  "(\u22641024), license (1\u2013500), credit and address")
          << c.name;
    }
  }
  EXPECT_EQ(hosted::DRAFT_INPUT_TEXT.size(), 83u);
}

}  // namespace
}  // namespace zevaved_core::testing

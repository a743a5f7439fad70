// Publishing, withdrawing, addresses and the account's publication list
// against the cloud stand-in, on a monotonic clock the test moves: how long
// a publish review stays usable, which release id each publish carries, and
// which service replies are refused.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "shared_helpers.h"
#include "sync_fixture.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/hosted_operations.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_host::service::hosted_publishing_test {
namespace {

namespace sync = zevaved_core::sync;
namespace hosted = zevaved_core::sync::hosted;
namespace json = zevaved_contracts::json;
namespace fs = std::filesystem;
using sync::SyncError;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using Address = CloudStandIn::AddressFault;

constexpr const char* kSkill = "a1a1a1a1-1111-4111-8111-111111111111";
constexpr const char* kRevision = "b2b2b2b2-2222-4222-8222-222222222222";
constexpr const char* kOtherRevision = "b2b2b2b2-2222-4222-8222-333333333333";
const std::string kApi = "/api/native/v1";

std::string publication(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "d4d4d4d4-0000-4000-8000-%012d", n);
  return id;
}

using shared_helpers::outcome;

std::string conflict(std::string_view text) { return "local_conflict " + SyncError::local_conflict(std::string(text)).text(); }
std::string violation(std::string_view text) { return "protocol_violation " + SyncError::protocol(std::string(text)).text(); }

using shared_helpers::parse;

// The monotonic instant the engine reads: a fixed start moved only by the
// test.
struct Monotonic {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::seconds moved{0};
  std::chrono::steady_clock::time_point now() const { return start + moved; }
};

struct MovedClock final : sync::Clock {
  explicit MovedClock(std::shared_ptr<Monotonic> monotonic) : at(std::move(monotonic)) {}
  std::int64_t now_ms() override { return system.now_ms(); }
  double jitter() override { return 0.5; }
  std::chrono::steady_clock::time_point monotonic() override { return at->now(); }
  sync::SystemClock system;
  std::shared_ptr<Monotonic> at;
};

class Publishing : public testing::SignedInSync {
 public:
  using SignedInSync::standin;

  void SetUp() override {
    SignedInSync::SetUp();
    if (HasFatalFailure()) return;
    testing::seed_notes_skill(*standin, root / "seed", kSkill, {kRevision, kOtherRevision}, me.accountID);
    if (HasFatalFailure()) return;
    standin->put_cloud_skill(kSkill, CloudStandIn::cloud_skill_json(kSkill, me.accountID, kRevision));
    open_engine(std::make_unique<MovedClock>(clock));
    ASSERT_TRUE(engine_->begin());
  }

  hosted::HostedSource source(const char* revision = kRevision) {
    auto s = engine_->hosted_source(kSkill, revision);
    EXPECT_TRUE(s) << outcome(s);
    return std::move(*s);
  }
  // A first draft of the publication, saved from the source.
  json::Value saved(const std::string& pub, const hosted::HostedSource& src,
                    std::optional<std::string> slug = std::nullopt) {
    auto d = engine_->save_hosted_draft(src, {"Notes", "", "MIT", std::nullopt, std::move(slug)}, pub, 0);
    EXPECT_TRUE(d) << outcome(d);
    return d.value_or(json::Value());
  }
  hosted::PublishReview reviewed(const json::Value& draft, const hosted::HostedSource& src, bool acknowledge = false) {
    auto r = engine_->review_hosted_publication(draft, src, acknowledge);
    EXPECT_TRUE(r) << outcome(r);
    return std::move(r).value();
  }
  std::size_t logged() {
    EXPECT_TRUE(engine_->begin());
    return engine_->partition()->hosted.operations.size();
  }
  // Bodies of the POSTs to the publication's segment, in order.
  std::vector<json::Value> posted(const std::string& pub, std::string_view segment) {
    std::vector<json::Value> out;
    for (const auto& r : standin->requests())
      if (r.method == "POST" && r.path == kApi + "/publications/" + pub + "/" + std::string(segment))
        out.push_back(parse(r.body));
    return out;
  }
  // Publication requests since the log was cleared, as "METHOD segment".
  std::vector<std::string> publication_requests() {
    std::vector<std::string> out;
    for (const auto& r : standin->requests())
      if (r.path.starts_with(kApi + "/publications/")) out.push_back(r.method + " " + r.path.substr(r.path.rfind('/') + 1));
    return out;
  }

  std::shared_ptr<Monotonic> clock = std::make_shared<Monotonic>();
};

TEST_F(Publishing, AReviewIsUsableForSixHundredSecondsFromItsRequest) {
  struct Case {
    int after;  // seconds on the monotonic clock after the review request
    bool acknowledge;
    bool published;
  };
  int n = 0;
  for (const Case& c : {Case{599, false, true}, Case{600, true, false}, Case{3600, false, false}}) {
    SCOPED_TRACE(c.after);
    const std::string pub = publication(++n);
    const auto src = source();
    const json::Value draft = saved(pub, src);
    standin->clear_log();
    const hosted::PublishReview review = reviewed(draft, src, c.acknowledge);
    EXPECT_EQ(review.deadline, clock->now() + std::chrono::seconds(600));
    // The warnings member is always sent.
    const auto reviews = posted(pub, "reviews");
    ASSERT_EQ(reviews.size(), 1u);
    EXPECT_EQ(json::write(*reviews[0].find("acknowledgedWarnings")),
              c.acknowledge ? R"(["unknown_frontmatter"])" : "[]");
    EXPECT_EQ(json::write(*reviews[0].find("confirmRedistributionRights")), "true");

    const std::size_t before = logged();
    clock->moved += std::chrono::seconds(c.after);
    standin->clear_log();
    auto release = engine_->publish_hosted(review);
    if (c.published) {
      ASSERT_TRUE(release) << outcome(release);
      EXPECT_EQ(release->find("publicationId")->as_string(), pub);
      EXPECT_EQ(logged(), before + 1);
      continue;
    }
    EXPECT_EQ(outcome(release), conflict(hosted::REVIEW_EXPIRED_TEXT));
    EXPECT_EQ(logged(), before);
    EXPECT_TRUE(publication_requests().empty());
  }
}

TEST_F(Publishing, EachPublishCarriesItsOwnReleaseIdAndARetryTheRecordedOne) {
  const std::string pub = publication(10);
  const auto src = source();
  json::Value draft = saved(pub, src);
  standin->clear_log();
  auto first = engine_->publish_hosted(reviewed(draft, src));
  ASSERT_TRUE(first) << outcome(first);
  draft = engine_->read_hosted_draft(pub).value_or(json::Value());
  auto second = engine_->publish_hosted(reviewed(draft, src));
  ASSERT_TRUE(second) << outcome(second);
  const auto publishes = posted(pub, "publish");
  ASSERT_EQ(publishes.size(), 2u);
  EXPECT_TRUE(json::equal(*publishes[0].find("releaseId"), *first->find("releaseId")));
  EXPECT_TRUE(json::equal(*publishes[1].find("releaseId"), *second->find("releaseId")));
  EXPECT_FALSE(json::equal(*publishes[0].find("releaseId"), *publishes[1].find("releaseId")));

  // A publish whose reply is lost after the service applied it: the retry
  // sends the recorded body again and the service holds one release.
  draft = engine_->read_hosted_draft(pub).value_or(json::Value());
  const hosted::PublishReview review = reviewed(draft, src);
  standin->add_fault("POST", kApi + "/publications/" + pub + "/publish", 1, Fault::drop(true));
  const std::size_t writes = standin->publication_writes(pub);
  standin->clear_log();
  EXPECT_FALSE(engine_->publish_hosted(review));
  ASSERT_TRUE(engine_->begin());
  const hosted::HostedOperation lost = engine_->partition()->hosted.operations.back();
  EXPECT_TRUE(lost.uncertain);
  auto retried = engine_->retry_hosted(lost.id);
  ASSERT_TRUE(retried) << outcome(retried);
  EXPECT_EQ(*retried, "applied");
  const auto sent = posted(pub, "publish");
  ASSERT_FALSE(sent.empty());
  for (const auto& body : sent) EXPECT_EQ(json::write(body), lost.body);
  EXPECT_EQ(standin->publication_writes(pub), writes + 1);
}

TEST_F(Publishing, AChangedDraftOrSourceIsRefusedBeforeRecording) {
  struct Case {
    std::string name;
    std::string step;  // "review", "publish" or "withdraw"
    // Spoils the draft, the source or the service's copy before the step.
    std::function<void(Publishing&, const std::string&, json::Value&, hosted::HostedSource&)> spoil;
    std::vector<std::string> requests;  // publication requests the step makes
    std::string want;
  };
  const auto elsewhere = [](Publishing& t, const std::string& pub, json::Value&, hosted::HostedSource&) {
    ASSERT_TRUE(t.standin->change_draft_elsewhere(pub, "Elsewhere"));
  };
  const Case cases[] = {
      {"a draft of another revision than the source", "review",
       [](Publishing& t, const std::string&, json::Value&, hosted::HostedSource& src) { src = t.source(kOtherRevision); },
       {}, conflict(hosted::DRAFT_OR_SOURCE_CHANGED_TEXT)},
      {"a source of an older generation", "review",
       [](Publishing&, const std::string&, json::Value&, hosted::HostedSource& src) { src.generation += 1; }, {},
       conflict(hosted::DRAFT_OR_SOURCE_CHANGED_TEXT)},
      {"a draft saved elsewhere before the review", "review", elsewhere, {"GET draft"},
       conflict(hosted::DRAFT_OR_SOURCE_CHANGED_TEXT)},
      {"a draft saved elsewhere after the review", "publish", elsewhere, {"GET draft"},
       conflict(hosted::REVIEW_EXPIRED_TEXT)},
      {"a review of an older generation", "publish",
       [](Publishing&, const std::string&, json::Value&, hosted::HostedSource& src) { src.generation += 1; }, {},
       conflict(hosted::REVIEW_EXPIRED_TEXT)},
      {"a withdrawal of a draft saved elsewhere", "withdraw", elsewhere, {"GET draft"},
       conflict(hosted::PUBLICATION_CHANGED_TEXT)},
      {"a withdrawal of a draft without a publication id", "withdraw",
       [](Publishing&, const std::string&, json::Value& draft, hosted::HostedSource&) {
         draft = parse(R"({"version":1})");
       },
       {}, violation(hosted::PUBLICATION_TEXT)},
  };
  int n = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pub = publication(++n);
    auto src = source();
    json::Value draft = saved(pub, src);
    std::optional<hosted::PublishReview> review;
    if (c.step == "publish") review = reviewed(draft, src);
    c.spoil(*this, pub, draft, review ? review->source : src);
    const std::size_t before = logged();
    standin->clear_log();
    std::string got;
    if (c.step == "review") got = outcome(engine_->review_hosted_publication(draft, src, false));
    if (c.step == "publish") got = outcome(engine_->publish_hosted(*review));
    if (c.step == "withdraw") got = outcome(engine_->withdraw_hosted(draft));
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(publication_requests(), c.requests);
    EXPECT_EQ(logged(), before);
  }
}

TEST_F(Publishing, APublicationFromDraftToWithdrawal) {
  const std::string pub = publication(30);
  const auto src = source();
  const json::Value draft = saved(pub, src, "my-notes");

  // Before publishing the address has only the draft's slug.
  auto address = engine_->hosted_address(pub);
  ASSERT_TRUE(address) << outcome(address);
  EXPECT_EQ(json::write(*address), R"({"canonicalUrl":null,"draftSlug":"my-notes","publicationId":")" + pub +
                                       R"(","setupPublic":false,"slug":null})");

  auto release = engine_->publish_hosted(reviewed(draft, src));
  ASSERT_TRUE(release) << outcome(release);
  const std::string url = standin->origin() + "/u/owner/skills/my-notes";
  address = engine_->hosted_address(pub);
  ASSERT_TRUE(address) << outcome(address);
  EXPECT_EQ(json::write(*address), R"({"canonicalUrl":")" + url + R"(","draftSlug":"my-notes","publicationId":")" +
                                       pub + R"(","setupPublic":true,"slug":"my-notes"})");
  auto mine = engine_->my_publications();
  ASSERT_TRUE(mine) << outcome(mine);
  ASSERT_EQ(mine->size(), 1u);
  EXPECT_EQ(json::write(mine->front()), R"({"canonicalUrl":")" + url + R"(","currentReleaseId":")" +
                                            release->find("releaseId")->as_string() +
                                            R"(","draftSlug":"my-notes","publicationId":")" + pub +
                                            R"(","setupPublic":true,"skillId":")" + kSkill +
                                            R"(","slug":"my-notes","status":"published"})");

  auto current = engine_->read_hosted_draft(pub);
  ASSERT_TRUE(current) << outcome(current);
  auto withdrawn = engine_->withdraw_hosted(*current);
  ASSERT_TRUE(withdrawn) << outcome(withdrawn);
  EXPECT_EQ(withdrawn->find("status")->as_string(), "withdrawn");
  EXPECT_TRUE(json::equal(*withdrawn, parse(standin->publication_draft(pub).value_or("null"))));
  EXPECT_EQ(json::write(posted(pub, "withdraw").at(0)), R"({"expectedVersion":)" +
                                                           json::write(*current->find("version")) + "}");

  auto operations = engine_->hosted_operations();
  ASSERT_TRUE(operations) << outcome(operations);
  std::vector<std::string> kinds;
  for (const auto& op : *operations) kinds.push_back(op.kind + (op.completed ? " completed" : ""));
  EXPECT_EQ(kinds, (std::vector<std::string>{"draft completed", "review completed", "publish completed",
                                             "withdraw completed"}));
}

TEST_F(Publishing, AddressAndListRepliesAreCheckedWhole) {
  const std::string pub = publication(40);
  const auto src = source();
  const json::Value draft = saved(pub, src, "notes");
  ASSERT_TRUE(engine_->publish_hosted(reviewed(draft, src)));
  struct Case {
    std::string name;
    Address fault;
    std::size_t padded;       // the list's length at least
    std::string address;      // "ok" or the refusal
    std::string list;         // the number of items, or the refusal
  };
  const std::string bad_address = violation(hosted::ADDRESS_TEXT);
  const std::string bad_summary = violation(hosted::PUBLICATION_SUMMARY_TEXT);
  const Case cases[] = {
      {"a sound service", Address::None, 0, "ok", "1"},
      {"exactly 200 publications", Address::None, 200, "ok", "200"},
      {"201 publications", Address::None, 201, "ok", violation(hosted::PUBLICATIONS_TEXT)},
      {"a repeated publication", Address::RepeatedPublication, 0, "ok", bad_summary},
      {"setupPublic null", Address::SetupPublicNull, 0, "ok", bad_summary},
      {"another origin", Address::OtherOrigin, 0, bad_address, bad_summary},
      {"a handle with a slash", Address::HandleWithSlash, 0, bad_address, bad_summary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin->set_address_fault(c.fault);
    standin->pad_publication_list(c.padded);
    EXPECT_EQ(outcome(engine_->hosted_address(pub)), c.address);
    auto mine = engine_->my_publications();
    EXPECT_EQ(mine ? std::to_string(mine->size()) : outcome(mine), c.list);
  }

  // An id that is no canonical lowercase UUID is refused before any request.
  standin->clear_log();
  EXPECT_EQ(outcome(engine_->hosted_address("D4D4D4D4-0000-4000-8000-000000000040")),
            violation(hosted::PUBLICATION_TEXT));
  EXPECT_TRUE(standin->requests().empty());
}

}  // namespace
}  // namespace zevaved_host::service::hosted_publishing_test

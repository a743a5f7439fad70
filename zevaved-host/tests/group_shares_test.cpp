// Group shares against the cloud stand-in: sharing a skill (pending
// requests, their ids and what each outcome leaves pending), listing and
// withdrawing shares, a share request cut short by a crash, and the
// attribution of a collection release's skills.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "shared_helpers.h"
#include "sync_fixture.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/shares.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_host::service::group_shares_test {
namespace {

namespace sync = zevaved_core::sync;
namespace shares = zevaved_core::sync::shares;
namespace json = zevaved_contracts::json;
namespace fs = std::filesystem;
using sync::SyncError;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using zevaved_testsupport::Reply;
using ShareFault = CloudStandIn::ShareFault;

constexpr const char* kSkill = "a1a1a1a1-1111-4111-8111-111111111111";
constexpr const char* kRevision = "b2b2b2b2-2222-4222-8222-222222222222";
constexpr const char* kCollection = "c3c3c3c3-3333-4333-8333-333333333333";
constexpr const char* kRelease = "d4d4d4d4-4444-4444-8444-444444444444";
const std::string kApi = "/api/native/v1";

std::string id_of(const char* prefix, int n) {
  char id[40];
  std::snprintf(id, sizeof id, "%s-0000-4000-8000-%012d", prefix, n);
  return id;
}
std::string group(int n) { return id_of("9a9a9a9a", n); }

// "ok", or the error's code, with the message of a refused reply or a
// closed feature.
template <class T>
std::string outcome(const std::expected<T, SyncError>& r) {
  if (r) return "ok";
  const auto kind = r.error().kind();
  if (kind != SyncError::Kind::Protocol && kind != SyncError::Kind::Unavailable) return r.error().code();
  return r.error().code() + " " + r.error().message();
}

using shared_helpers::parse;

// The object with one member replaced or added.
json::Value with(const json::Value& object, const std::string& key, json::Value value) {
  json::Value out = json::Value::object();
  bool set = false;
  for (const auto& m : object.as_object()) {
    out.add(m.key, m.key == key ? value : m.value);
    set = set || m.key == key;
  }
  if (!set) out.add(key, std::move(value));
  return out;
}

Reply json_reply(int status, const json::Value& body) { return {status, "application/json", {}, json::write(body)}; }

class Shares : public testing::SignedInSync {
 public:
  void SetUp() override {
    SignedInSync::SetUp();
    if (HasFatalFailure()) return;
    testing::seed_notes_skill(*standin, root / "seed", kSkill, {kRevision}, me.accountID, true);
    if (HasFatalFailure()) return;
    reopen();
  }
  void reopen() {
    open_engine(nullptr, [this](std::unique_ptr<sync::net::Transport> inner) {
      return std::make_unique<testing::HookedTransport>(std::move(inner), &hook);
    });
    engine_->set_groups_available(true);
  }

  static shares::ShareRequest request(const std::string& group_id, bool consent = false,
                                      const char* revision = kRevision) {
    auto r = shares::ShareRequest::create(group_id, kSkill, revision, consent, std::nullopt, std::nullopt);
    EXPECT_TRUE(r);
    return *r;
  }
  static std::string shares_path(const std::string& group_id) { return kApi + "/groups/" + group_id + "/shares"; }

  // The stored pending requests of the group, as a fresh begin reads them.
  std::vector<shares::ShareRequest> pending(const std::string& group_id) {
    EXPECT_TRUE(engine_->begin());
    std::vector<shares::ShareRequest> out;
    for (const auto& p : engine_->partition()->groups.pendingShares)
      if (p.groupId == group_id) out.push_back(p);
    return out;
  }

  // The record the service would answer to the request.
  static json::Value record_for(const shares::ShareRequest& r) {
    return parse(R"({"shareId":")" + r.shareId + R"(","groupId":")" + r.groupId +
                 R"(","version":1,"status":"offered","groupSkillId":"e5e5e5e5-5555-4555-8555-555555555555",)"
                 R"("sourceSkillId":")" + r.skillId + R"(","publicConsent":)" + (r.publicConsent ? "true" : "false") +
                 R"(,"installName":"notes","copied":{"number":1,"sourceRevisionId":")" + r.revisionId +
                 R"(","groupRevisionId":null,"createdAt":"x"},"live":[],"createdAt":"x"})");
  }

  std::size_t requests_to(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : standin->requests()) n += r.path.starts_with(path);
    return n;
  }

  testing::HookedTransport::Hook hook;
};

TEST_F(Shares, EachOutcomeOfOneCreate) {
  struct Case {
    const char* name;
    std::function<void(const shares::ShareRequest&)> arrange;
    std::string expected;
    bool kept;  // the request stays pending
  } cases[] = {
      {"created", nullptr, "ok", false},
      {"200 instead of 201", [&](auto&) { standin->set_share_fault(ShareFault::CreatedAsOk); },
       "protocol_violation share status", false},
      {"another source skill", [&](auto&) { standin->set_share_fault(ShareFault::OtherSourceSkill); },
       "protocol_violation share reply", false},
      {"withdrawn share",
       [&](const shares::ShareRequest& r) {
         json::Value body = with(with(with(record_for(r), "status", "withdrawn"), "withdrawnAt", "x"),
                                 "withdrawnReason", "owner");
         standin->add_fault("POST", shares_path(r.groupId), 1, Fault::answer(json_reply(201, body)));
       },
       "protocol_violation share reply", false},
      {"another revision copied",
       [&](const shares::ShareRequest& r) {
         json::Value body = with(record_for(r), "copied",
                                 parse(R"({"number":1,"sourceRevisionId":")" + group(99) + R"(","createdAt":"x"})"));
         standin->add_fault("POST", shares_path(r.groupId), 1, Fault::answer(json_reply(201, body)));
       },
       "protocol_violation share reply", false},
      {"another share",
       [&](const shares::ShareRequest& r) {
         standin->add_fault("POST", shares_path(r.groupId), 1,
                            Fault::answer(json_reply(201, with(record_for(r), "shareId", group(98)))));
       },
       "protocol_violation share reply", false},
      {"consent differs",
       [&](const shares::ShareRequest& r) {
         standin->add_fault("POST", shares_path(r.groupId), 1,
                            Fault::answer(json_reply(201, with(record_for(r), "publicConsent", true))));
       },
       "protocol_violation share reply", false},
      {"a record of another group",
       [&](const shares::ShareRequest& r) {
         standin->add_fault("POST", shares_path(r.groupId), 1,
                            Fault::answer(json_reply(201, with(record_for(r), "groupId", group(97)))));
       },
       "protocol_violation group share", false},
      {"a sharer link on another origin", [&](auto&) { standin->set_share_fault(ShareFault::ForeignProfileUrl); },
       "protocol_violation attribution", false},
      {"the service refuses",
       [&](const shares::ShareRequest& r) {
         standin->add_fault("POST", shares_path(r.groupId), 1,
                            Fault::answer(CloudStandIn::refusal(404, "not_found", "no such group")));
       },
       "not_found", false},
      {"rate limited",
       [&](const shares::ShareRequest& r) {
         standin->add_fault("POST", shares_path(r.groupId), 1, Fault::retry_after(429, 5));
       },
       "rate_limited", true},
      {"connection lost", [&](const shares::ShareRequest& r) {
         standin->add_fault("POST", shares_path(r.groupId), 1, Fault::drop());
       },
       "transport_unavailable", true},
      {"generation moved while it ran",
       [&](const shares::ShareRequest& r) {
         hook = [this, path = "/groups/" + r.groupId + "/shares"](const sync::net::HttpRequest& sent) {
           if (sent.path == path) generation->fetch_add(1);
         };
       },
       "paused", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const shares::ShareRequest r = request(group(++n));
    if (c.arrange) c.arrange(r);
    auto shared = engine_->share_skill(r);
    standin->set_share_fault(ShareFault::None);
    hook = nullptr;
    EXPECT_EQ(outcome(shared), c.expected) << c.name;
    if (shared) {
      EXPECT_EQ(shared->operationId, r.operationId) << c.name;
      EXPECT_EQ(shares::share_state(shared->share), "offered") << c.name;
      EXPECT_EQ(shared->share.find("shareId")->as_string(), r.shareId) << c.name;
    }
    const auto left = pending(r.groupId);
    EXPECT_EQ(left.size(), c.kept ? 1u : 0u) << c.name;
    if (c.kept && !left.empty()) {
      EXPECT_EQ(left.front(), r) << c.name;
    }
  }
}

TEST_F(Shares, ALostReplyIsAskedAgainWithTheFirstIds) {
  const shares::ShareRequest first = request(group(1));
  standin->add_fault("POST", shares_path(first.groupId), 1, Fault::drop(true));
  EXPECT_EQ(outcome(engine_->share_skill(first)), "transport_unavailable");

  reopen();
  auto again = engine_->share_skill(request(group(1)));
  ASSERT_TRUE(again) << outcome(again);
  EXPECT_EQ(again->operationId, first.operationId);
  EXPECT_EQ(again->share.find("shareId")->as_string(), first.shareId);
  EXPECT_EQ(standin->group_share_count(first.groupId), 1u);
  EXPECT_TRUE(pending(first.groupId).empty());
}

TEST_F(Shares, FlippedConsentIsAnotherRequest) {
  const shares::ShareRequest first = request(group(1));
  standin->add_fault("POST", shares_path(first.groupId), 1, Fault::drop(true));
  EXPECT_FALSE(engine_->share_skill(first));

  const shares::ShareRequest flipped = request(group(1), true);
  auto shared = engine_->share_skill(flipped);
  ASSERT_TRUE(shared) << outcome(shared);
  EXPECT_EQ(shared->operationId, flipped.operationId);
  EXPECT_NE(shared->operationId, first.operationId);
  EXPECT_EQ(*shared->share.find("publicConsent"), json::Value(true));
  EXPECT_EQ(pending(first.groupId), std::vector<shares::ShareRequest>{first});
}

TEST_F(Shares, AHundredPendingRefuseANewRequestButNotARepeat) {
  const shares::ShareRequest waiting = request(group(1));
  ASSERT_TRUE(engine_->begin());
  auto& list = engine_->partition()->groups.pendingShares;
  for (int i = 0; i < 99; ++i) list.push_back(request(group(1), false, id_of("f6f6f6f6", i).c_str()));
  list.push_back(waiting);
  ASSERT_TRUE(engine_->persist());

  EXPECT_EQ(outcome(engine_->share_skill(request(group(2)))), "busy");
  EXPECT_EQ(requests_to(shares_path(group(2))), 0u);
  auto repeat = engine_->share_skill(request(group(1)));
  ASSERT_TRUE(repeat) << outcome(repeat);
  EXPECT_EQ(repeat->operationId, waiting.operationId);
  EXPECT_EQ(pending(group(1)).size(), 99u);
}

TEST_F(Shares, AFailedFinalStoreIsReturnedAndTheNextCallSendsTheSameIds) {
  const shares::ShareRequest first = request(group(1));
  // Once the request is stored and sent, the state database refuses to
  // store the partition again.
  hook = [this](const sync::net::HttpRequest& sent) {
    if (sent.method == "POST") {
      ASSERT_TRUE(engine_->engine().db().exec(
          "CREATE TRIGGER refuse_partition BEFORE UPDATE ON sync_partitions "
          "BEGIN SELECT RAISE(ABORT, 'disk is full'); END"));
    }
  };
  auto failed = engine_->share_skill(first);
  hook = nullptr;
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("disk is full"), std::string::npos) << failed.error().text();
  ASSERT_TRUE(engine_->engine().db().exec("DROP TRIGGER refuse_partition"));
  EXPECT_EQ(standin->group_share_count(first.groupId), 1u);

  auto again = engine_->share_skill(request(group(1)));
  ASSERT_TRUE(again) << outcome(again);
  EXPECT_EQ(again->operationId, first.operationId);
  EXPECT_EQ(again->share.find("shareId")->as_string(), first.shareId);
  EXPECT_EQ(standin->group_share_count(first.groupId), 1u);
  EXPECT_TRUE(pending(first.groupId).empty());
}

class CrashedShare : public Shares, public ::testing::WithParamInterface<std::string_view> {};

TEST_P(CrashedShare, TheSameRequestAfterwardsMakesNoSecondShare) {
  const shares::ShareRequest first = request(group(1));
  engine_.reset();
  const pid_t pid = fork();
  if (pid == 0) {
    ::setenv("ZEVAVED_TEST_CRASH_AT", std::string(GetParam()).c_str(), 1);
    open_engine();
    engine_->set_groups_available(true);
    (void)engine_->share_skill(first);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << GetParam() << " not reached";

  reopen();
  auto again = engine_->share_skill(request(group(1)));
  ASSERT_TRUE(again) << outcome(again);
  EXPECT_EQ(again->operationId, first.operationId);
  EXPECT_EQ(standin->group_share_count(first.groupId), 1u);
  EXPECT_TRUE(pending(first.groupId).empty());
}

INSTANTIATE_TEST_SUITE_P(Shares, CrashedShare,
                         ::testing::Values(shares::SHARE_PENDING_STORED_POINT, shares::SHARE_REPLIED_POINT),
                         [](const auto& info) {
                           std::string name;
                           for (char ch : info.param)
                             if (ch != '-') name += ch;
                           return name;
                         });

TEST_F(Shares, ListingAndWithdrawal) {
  const shares::ShareRequest made = request(group(1));
  auto shared = engine_->share_skill(made);
  ASSERT_TRUE(shared) << outcome(shared);
  const std::string upper = "9A9A9A9A-0000-4000-8000-000000000001";
  const std::string withdraw_path = shares_path(group(1)) + "/" + made.shareId + "/withdraw";

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<std::string()> act;
    std::string expected;
  } cases[] = {
      {"an empty group", nullptr, [&] { auto r = engine_->group_shares(group(2));
         return outcome(r) + (r ? " " + std::to_string(r->size()) : ""); }, "ok 0"},
      {"the member's share", nullptr, [&] { auto r = engine_->group_shares(group(1));
         return outcome(r) + (r ? " " + std::to_string(r->size()) : ""); }, "ok 1"},
      {"a second key beside items", [&] { standin->set_share_fault(ShareFault::ExtraListKey); },
       [&] { return outcome(engine_->group_shares(group(1))); }, "protocol_violation share list"},
      {"201 items", [&] { standin->set_share_fault(ShareFault::OverfullList); },
       [&] { return outcome(engine_->group_shares(group(1))); }, "protocol_violation share list"},
      {"a share twice", [&] { standin->set_share_fault(ShareFault::DuplicateItem); },
       [&] { return outcome(engine_->group_shares(group(1))); }, "protocol_violation duplicate share"},
      {"items not an array",
       [&] { standin->add_fault("GET", shares_path(group(1)), 1, Fault::answer(json_reply(200, parse(R"({"items":{}})")))); },
       [&] { return outcome(engine_->group_shares(group(1))); }, "protocol_violation share list"},
      {"list of an upper-case group", nullptr, [&] { return outcome(engine_->group_shares(upper)); },
       "protocol_violation group"},
      {"withdraw in an upper-case group", nullptr,
       [&] { return outcome(engine_->withdraw_share(upper, made.shareId, 1, group(50))); },
       "protocol_violation invalid identifiers"},
      {"withdraw answered 201",
       [&] { standin->add_fault("POST", withdraw_path, 1, Fault::answer(json_reply(201, shared->share))); },
       [&] { return outcome(engine_->withdraw_share(group(1), made.shareId, 1, group(51))); },
       "protocol_violation withdraw status"},
      {"withdraw answered at the same version",
       [&] {
         json::Value body = with(with(with(record_for(made), "status", "withdrawn"), "withdrawnAt", "x"),
                                 "withdrawnReason", "owner");
         standin->add_fault("POST", withdraw_path, 1, Fault::answer(json_reply(200, body)));
       },
       [&] { return outcome(engine_->withdraw_share(group(1), made.shareId, 1, group(52))); },
       "protocol_violation withdraw reply"},
      {"withdraw at a stale version", nullptr,
       [&] { return outcome(engine_->withdraw_share(group(1), made.shareId, 7, group(53))); }, "version_conflict"},
      {"withdraw", nullptr,
       [&] {
         auto r = engine_->withdraw_share(group(1), made.shareId, 1, group(54));
         return outcome(r) + (r ? " " + shares::share_state(*r) + " " + json::write(*r->find("version")) : "");
       },
       "ok withdrawn(reason: owner) 2"},
  };
  for (const auto& c : cases) {
    standin->clear_log();
    if (c.arrange) c.arrange();
    EXPECT_EQ(c.act(), c.expected) << c.name;
    standin->set_share_fault(ShareFault::None);
    if (std::string_view(c.name).find("upper-case") != std::string_view::npos) {
      EXPECT_TRUE(standin->requests().empty()) << c.name;
    }
  }
}

TEST_F(Shares, ReleaseAttribution) {
  auto shared = engine_->share_skill(request(group(1)));
  ASSERT_TRUE(shared) << outcome(shared);
  const std::string share_id = shared->share.find("shareId")->as_string();
  const std::string group_skill = shared->share.find("groupSkillId")->as_string();
  const std::string own_skill = "00000000-0000-4000-8000-000000000001";  // sorts before the group copy
  ASSERT_TRUE(standin->publish_collection_release(group(1), kCollection, kRelease, {share_id}, {own_skill}));
  const std::string path = kApi + "/groups/" + group(1) + "/collections/" + kCollection + "/releases/" + kRelease +
                           "/attribution";
  const auto key = *sync::groups::CollectionKey::create(group(1), kCollection);
  const auto answer = [&](const std::string& entries, const std::string& release = kRelease) {
    standin->add_fault("GET", path, 1,
                       Fault::answer(json_reply(200, parse(R"({"releaseId":")" + release + R"(","entries":)" +
                                                           entries + "}"))));
  };
  const std::string skill = R"("skillId":")" + group_skill + "\"";
  std::string many = "[";
  for (int i = 0; i < 101; ++i)
    many += (i ? "," : "") + std::string(R"({"skillId":")") + id_of("abababab", i) + R"(","owner":{"kind":"group"}})";
  many += "]";

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string release;
    std::string expected;
  } cases[] = {
      {"the published release", nullptr, kRelease,
       R"({")" + own_skill + R"(":{"kind":"group","label":"Owned by group"},")" + group_skill +
           R"(":{"kind":"share","label":"Shared by @member","shareId":")" + share_id +
           R"(","sharedBy":{"displayName":"Member","profileUrl":")" + standin->origin() + R"(/u/member"}}})"},
      {"a sharer without a link", [&] { standin->set_sharer("Ann Lee", std::nullopt); }, kRelease,
       R"({")" + own_skill + R"(":{"kind":"group","label":"Owned by group"},")" + group_skill +
           R"(":{"kind":"share","label":"Shared by Ann Lee","shareId":")" + share_id +
           R"(","sharedBy":{"displayName":"Ann Lee","profileUrl":null}}})"},
      {"a share without sharer",
       [&] { answer("[{" + skill + R"(,"owner":{"kind":"share","shareId":")" + share_id + R"(","sharedBy":null}}])"); },
       kRelease,
       R"({")" + group_skill + R"(":{"kind":"share","label":null,"shareId":")" + share_id + R"(","sharedBy":null}})"},
      {"a release id of 35 characters", nullptr, std::string(kRelease).substr(1), "protocol_violation release"},
      {"another release", [&] { answer("[{" + skill + R"(,"owner":{"kind":"group"}}])", group(5)); }, kRelease,
       "protocol_violation attribution"},
      {"no entries", [&] { answer("[]"); }, kRelease, "protocol_violation attribution"},
      {"101 entries", [&] { answer(many); }, kRelease, "protocol_violation attribution"},
      {"a skill twice",
       [&] { answer("[{" + skill + R"(,"owner":{"kind":"group"}},{)" + skill + R"(,"owner":{"kind":"group"}}])"); },
       kRelease, "protocol_violation attribution entry"},
      {"owner of kind Group", [&] { answer("[{" + skill + R"(,"owner":{"kind":"Group"}}])"); }, kRelease,
       "protocol_violation attribution owner"},
      {"no owner", [&] { answer("[{" + skill + "}]"); }, kRelease, "protocol_violation attribution owner"},
      {"a share owner without share id", [&] { answer("[{" + skill + R"(,"owner":{"kind":"share"}}])"); }, kRelease,
       "protocol_violation attribution owner"},
      {"a sharer link on another origin", [&] { standin->set_share_fault(ShareFault::ForeignProfileUrl); }, kRelease,
       "protocol_violation attribution"},
  };
  for (const auto& c : cases) {
    if (c.arrange) c.arrange();
    auto result = engine_->release_attribution(key, c.release);
    standin->set_share_fault(ShareFault::None);
    standin->set_sharer("Member", "member");
    EXPECT_EQ(result ? json::write(*result) : outcome(result), c.expected) << c.name;
  }
  // The release id is looked at before the groups gate.
  engine_->set_groups_available(false);
  EXPECT_EQ(outcome(engine_->release_attribution(key, "x")), "protocol_violation release");
  EXPECT_EQ(outcome(engine_->release_attribution(key, kRelease)),
            "unavailable groups are not available on this service");
}

}  // namespace
}  // namespace zevaved_host::service::group_shares_test

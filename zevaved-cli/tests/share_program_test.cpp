// Sharing a skill with a group through the real program: a member signed in
// to the cloud stand-in shares, lists and withdraws with `zevaved rpc`, a
// host killed in the middle of a share leaves one share at the service, and
// every share write is announced to subscribers, failed ones too.
#include "cloud_harness.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/sync/wire.h"

namespace {

using namespace host_harness;

constexpr const char* kShareGroup = "9a9a9a9a-0000-4000-8000-000000000001";
constexpr const char* kSharedSkill = "a1a1a1a1-1111-4111-8111-111111111111";
constexpr const char* kRevision = "b2b2b2b2-2222-4222-8222-222222222222";
constexpr const char* kUnknownRevision = "b2b2b2b2-2222-4222-8222-999999999999";

std::string create_params(const char* revision = kRevision) {
  return std::string(R"({"groupId":")") + kShareGroup + R"(","skillId":")" + kSharedSkill + R"(","revisionId":")" + revision +
         "\"}";
}
std::string withdraw_params(const std::string& share_id, int expected_version) {
  return R"({"expectedVersion":)" + std::to_string(expected_version) + R"(,"groupId":")" + kShareGroup +
         R"(","shareId":")" + share_id + "\"}";
}

// A member of a service that offers groups, signed in, with a revision of
// their skill at the service.
class ShareProgram : public CloudHostTest {
 protected:
  void SetUp() override {
    CloudHostTest::SetUp();
    if (HasFatalFailure()) return;
    member = device("member");
    use(member);
    offer_groups();
    sign_in("login");
    const fs::path seed = root / "seed";
    fs::create_directories(seed);
    std::ofstream(seed / "SKILL.md") << "---\nname: notes\ndescription: Notes\n---\n# Notes\n";
    auto seeded = standin->seed_revision(kSharedSkill, kRevision, account_id(), seed);
    ASSERT_TRUE(seeded) << seeded.error();
  }

  // The share POSTs that reached the stand-in, by their idempotency keys.
  std::vector<std::string> share_posts() {
    std::vector<std::string> keys;
    for (const auto& r : standin->requests())
      if (r.method == "POST" && r.path.ends_with(std::string("/groups/") + kShareGroup + "/shares"))
        keys.push_back(r.header("Idempotency-Key").value_or(""));
    return keys;
  }

  // The share requests the stopped host left waiting in its sync document.
  json::Value pending_shares() {
    auto engine = zevaved_core::Engine::open(state);
    EXPECT_TRUE(engine) << engine.error().text();
    if (!engine) return json::Value();
    auto read = engine->db().prepare("SELECT document FROM sync_partitions");
    EXPECT_TRUE(read);
    if (!read || !read->step().value_or(false)) return json::Value();
    auto document = json::parse(read->column_text(0));
    EXPECT_TRUE(document);
    const json::Value* groups = document ? document->find("groups") : nullptr;
    const json::Value* pending = groups ? groups->find("pendingShares") : nullptr;
    return pending ? *pending : json::Value::array();
  }

  Device member;
};

TEST_F(ShareProgram, ShareListAndWithdrawThroughTheCommandLine) {
  const json::Value created = rpc("shares.create", create_params());
  EXPECT_EQ(str(created, "state"), "offered") << json::write(created);
  EXPECT_TRUE(zevaved_core::sync::wire::valid_id(str(created, "operationId"))) << json::write(created);
  ASSERT_TRUE(created.is_object() && created.find("share"));
  const std::string share_id = str(*created.find("share"), "shareId");
  EXPECT_EQ(share_posts(), std::vector<std::string>{str(created, "operationId")});

  const json::Value listed = rpc("shares.list", std::string(R"({"groupId":")") + kShareGroup + "\"}");
  ASSERT_TRUE(listed.is_object() && listed.find("shares")) << json::write(listed);
  const auto& items = listed.find("shares")->as_array();
  ASSERT_EQ(items.size(), 1u) << json::write(listed);
  EXPECT_EQ(str(items[0], "shareId"), share_id);
  EXPECT_EQ(str(items[0], "state"), "offered");

  const json::Value withdrawn = rpc("shares.withdraw", withdraw_params(share_id, 1));
  EXPECT_EQ(str(withdrawn, "state"), "withdrawn(reason: owner)") << json::write(withdrawn);
  EXPECT_TRUE(zevaved_core::sync::wire::valid_id(str(withdrawn, "operationId")));
  EXPECT_EQ(standin->group_share_count(kShareGroup), 1u);
  stop_host();
}

// --- A host killed in the middle of a share ----------------------------------

class KilledShare : public ShareProgram, public ::testing::WithParamInterface<const char*> {};

TEST_P(KilledShare, TheSameCallAgainMakesNoSecondShare) {
  const bool sent = std::string_view(GetParam()) == "share-replied";
  arm(GetParam());
  standin->clear_log();
  killed({"rpc", "shares.create", create_params()});

  // The request waits with the ids it was (or is to be) sent with.
  const json::Value pending = pending_shares();
  ASSERT_EQ(pending.as_array().size(), 1u) << json::write(pending);
  const std::string operation = str(pending.as_array()[0], "operationId");
  const std::string share_id = str(pending.as_array()[0], "shareId");
  EXPECT_EQ(share_posts(), sent ? std::vector<std::string>{operation} : std::vector<std::string>{});
  EXPECT_EQ(standin->group_share_count(kShareGroup), sent ? 1u : 0u);

  const json::Value again = rpc("shares.create", create_params());
  EXPECT_EQ(str(again, "operationId"), operation) << json::write(again);
  EXPECT_EQ(str(again, "state"), "offered");
  ASSERT_TRUE(again.is_object() && again.find("share"));
  EXPECT_EQ(str(*again.find("share"), "shareId"), share_id);
  EXPECT_EQ(standin->group_share_count(kShareGroup), 1u);
  const std::vector<std::string> posts = sent ? std::vector<std::string>{operation, operation}
                                              : std::vector<std::string>{operation};
  EXPECT_EQ(share_posts(), posts) << "every send carries the first operation id";
  stop_host();
  EXPECT_TRUE(pending_shares().as_array().empty()) << "the settled request still waits";
}

INSTANTIATE_TEST_SUITE_P(Shares, KilledShare, ::testing::Values("share-pending-stored", "share-replied"),
                         [](const auto& info) {
                           std::string name;
                           for (const char* c = info.param; *c; ++c)
                             if (*c != '-') name += *c;
                           return name;
                         });

// --- Announcements --------------------------------------------------------------

TEST_F(ShareProgram, EveryShareWriteIsAnnouncedEvenWhenItFails) {
  stop_host();
  spawn({"serve"}, "serve");
  auto [watcher, w1] = connect_welcomed();
  ASSERT_TRUE(call(watcher.get(), "events.subscribe").find("result"));
  auto [caller, w2] = connect_welcomed();

  const json::Value created = call(caller.get(), "shares.create", *json::parse(create_params()));
  ASSERT_TRUE(created.find("result")) << json::write(created);
  const std::string share_id = str(*created.find("result")->find("share"), "shareId");

  struct Case {
    const char* method;
    std::string params;
    const char* code;  // the error's code; empty when the call succeeds
  } const cases[] = {
      {"shares.create", "{}", "invalid_input"},
      {"shares.create", create_params(kUnknownRevision), "not_found"},
      {"shares.list", std::string(R"({"groupId":")") + kShareGroup + "\"}", ""},
      {"shares.withdraw", "{}", "invalid_input"},
      {"shares.withdraw", withdraw_params(share_id, 7), "version_conflict"},
      {"shares.withdraw", withdraw_params(share_id, 1), ""},
  };
  std::vector<std::string> expected = {"shares.create"};
  for (const auto& c : cases) {
    const json::Value reply = call(caller.get(), c.method, *json::parse(c.params));
    const json::Value* error = reply.find("error");
    EXPECT_EQ(error ? str(*error, "code") : std::string(), c.code) << c.method << " " << json::write(reply);
    if (std::string_view(c.method) != "shares.list") expected.push_back(c.method);
  }

  // The share methods' announcements, in order; other events (a background
  // sync cycle, heartbeats) may come between them.
  std::vector<std::string> seen;
  while (seen.size() < expected.size() && readable(watcher.get(), 30s)) {
    auto frame = zevaved_host::read_frame(watcher.get());
    ASSERT_TRUE(frame);
    const json::Value* data = frame->find("data");
    if (str(*frame, "event") != "status.changed" || !data || !str(*data, "reason").starts_with("shares.")) continue;
    EXPECT_EQ(json::write(*data->find("domains")), R"(["shares","groups"])");
    seen.push_back(str(*data, "reason"));
  }
  EXPECT_EQ(seen, expected);
  stop_host();
}

}  // namespace

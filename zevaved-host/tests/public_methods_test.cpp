// The public catalogue's dispatcher methods over a host's shared state and
// the cloud stand-in: paused pages, inspections, reads of a finished
// inspection, the hosted import review and its apply, and the time limit of
// one inspection call.
#include <thread>

#include "host_fixture.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/skills/skill_meta.h"
#include "zevaved_host/dispatch.h"
#include "zevaved_host/public_catalogue.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_host::service::public_methods_test {
namespace {

using namespace testing_host;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using zevaved_testsupport::PublicFile;
using zevaved_testsupport::PublicRelease;
using zevaved_testsupport::Reply;

const std::string kPub = "0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a";
const std::string kRel = "0b0b0b0b-0b0b-4b0b-9b0b-0b0b0b0b0b0b";
const std::string kBase = "/api/native/v1/public/skills/" + kPub + "/releases/" + kRel;

PublicRelease release_of(int files, std::string extra = "") {
  PublicRelease r;
  r.publication_id = kPub;
  r.release_id = kRel;
  r.publisher = "Ann";
  r.profile_url = "https://example.org/ann";
  r.extra = std::move(extra);
  r.files.push_back({"SKILL.md", "---\nname: pdf\ndescription: Reads PDFs\n---\nBody\n", false, std::nullopt});
  r.files.push_back({"run.sh", "#!/bin/sh\necho \xff\n", true, std::nullopt});
  for (int i = 2; i < files; ++i) r.files.push_back({"doc" + std::to_string(i) + ".md", "doc", false, std::nullopt});
  return r;
}

json::Value object(const std::string& text) { return *json::parse(text); }

std::string outcome(const std::expected<json::Value, RpcError>& r) {
  return r ? "ok" : r.error().code + " " + r.error().message;
}

class PublicMethods : public HostFixture {
 protected:
  void SetUp() override {
    auto started = CloudStandIn::start();
    ASSERT_TRUE(started) << started.error();
    standin = std::move(*started);
    issuer = standin->origin();
    HostFixture::SetUp();
  }
  std::expected<json::Value, RpcError> call(std::string_view method, const std::string& params) {
    return dispatch(*shared, method, object(params));
  }
  std::unique_ptr<CloudStandIn> standin;
};

TEST_F(PublicMethods, APausedPageSendsTheClientBackToItsCursor) {
  standin->add_fault("GET", "/api/native/v1/public/skills", 2,
                     Fault::answer(Reply{503, "application/json", {{"Retry-After", "7"}}, "{}"}));
  for (const std::string cursor : {"42", "null"}) {
    const std::string params = cursor == "null" ? "{}" : R"({"cursor":42})";
    auto page = call("public.discover", params);
    ASSERT_TRUE(page) << outcome(page);
    EXPECT_EQ(page->find("items")->as_array().size(), 0u);
    EXPECT_EQ(json::write(*page->find("nextCursor")), cursor);
    const auto ahead = *page->find("retryNotBefore")->as_number().as_u64() - zevaved_core::unix_seconds();
    EXPECT_GE(ahead, 6u);
    EXPECT_LE(ahead, 7u);
  }
  // The number was not sent as a cursor.
  EXPECT_EQ(standin->requests().front().query, "limit=24");
  // public.current turns the same pause into a retryable error.
  standin->add_fault("GET", "/api/native/v1/public/skills/" + kPub, 1,
                     Fault::answer(Reply{503, "application/json", {}, "{}"}));
  auto paused = call("public.current", R"({"publicationId":")" + kPub + "\"}");
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().message, "public reads are paused; retry in 5 s");
  EXPECT_TRUE(paused.error().retryable);
  EXPECT_TRUE(paused.error().data->find("retryNotBefore"));
  EXPECT_TRUE(published().empty());
}

TEST_F(PublicMethods, AnInspectedReleaseIsReadAndReviewedForInstall) {
  standin->publish(release_of(3, R"("notes":"first")"));
  const fs::path skills = home / ".agents/skills";
  fs::create_directories(skills);

  auto unfinished_id = call("public.inspect", R"({"publicationId":")" + kPub + R"(","releaseId":")" + kRel + "\"}");
  ASSERT_TRUE(unfinished_id) << outcome(unfinished_id);
  const std::string id = unfinished_id->find("inspectionId")->as_string();
  EXPECT_TRUE(unfinished_id->find("complete")->as_bool());
  EXPECT_EQ(unfinished_id->find("validation")->find("status")->as_string(), "conforming");

  auto skill_md = call("public.inspect.read", R"({"inspectionId":")" + id + R"(","path":"SKILL.md"})");
  ASSERT_TRUE(skill_md) << outcome(skill_md);
  EXPECT_EQ(skill_md->find("text")->as_string(), release_of(3).files[0].contents);
  auto script = call("public.inspect.read", R"({"inspectionId":")" + id + R"(","path":"run.sh","offset":2})");
  ASSERT_TRUE(script) << outcome(script);
  EXPECT_TRUE(script->find("executable")->as_bool());
  EXPECT_EQ(script->find("path")->as_string(), "run.sh");
  EXPECT_TRUE(script->find("base64"));

  const std::string review = R"({"inspectionId":")" + id + R"(","root":")" + skills.string() + R"(","name":)";
  struct Case {
    std::string method;
    std::string params;
    std::string expected;
  };
  fs::create_symlink(home / "nowhere", skills / "taken");
  const Case cases[] = {
      {"public.inspect.read", R"({"inspectionId":"unknown","path":"SKILL.md"})",
       "review_stale this inspection expired; start a new one"},
      {"public.inspect.read", R"({"inspectionId":")" + id + R"(","path":"none"})",
       "invalid_input no file none in this bundle"},
      {"review.hostedImport", R"({"inspectionId":"never-started","root":"/x","name":"pdf"})",
       "invalid_input finish the inspection first"},
      {"review.hostedImport", review + R"("a/b"})", "invalid_input the folder name must be a single plain name"},
      {"review.hostedImport", review + R"(".."})", "invalid_input the folder name must be a single plain name"},
      {"review.hostedImport", review + R"(""})", "invalid_input name is required"},
      {"review.hostedImport", review + R"("taken"})", "name_taken taken already exists; choose another name"},
      {"review.hostedImport", R"({"inspectionId":")" + id + R"(","root":"/tmp","name":"pdf"})",
       "invalid_input /tmp is outside this profile's library home " + home.string() +
           "; change it with `zevaved profile library-home <dir>`"},
      {"public.inspect", R"({"publicationId":"0A0A0A0A-0A0A-4A0A-8A0A-0A0A0A0A0A0A","releaseId":")" + kRel + "\"}",
       "invalid_input publicationId and releaseId are required"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(call(c.method, c.params)), c.expected) << c.params;

  // Two reviews of one inspection get two tokens; the first is applied.
  auto first = call("review.hostedImport", review + R"("pdf"})");
  ASSERT_TRUE(first) << outcome(first);
  auto second = call("review.hostedImport", review + R"("pdf2"})");
  ASSERT_TRUE(second) << outcome(second);
  EXPECT_NE(first->find("reviewToken")->as_string(), second->find("reviewToken")->as_string());
  EXPECT_EQ(first->find("kind")->as_string(), "hostedImport");
  EXPECT_EQ(first->find("destination")->as_string(), (skills / "pdf").string());
  EXPECT_EQ(first->find("bundleHash")->as_string(), CloudStandIn::bundle_hash(release_of(3)));
  EXPECT_EQ(first->find("release")->find("publisher")->find("displayName")->as_string(), "Ann");

  auto applied = call("operation.apply", R"({"reviewToken":")" + first->find("reviewToken")->as_string() + "\"}");
  ASSERT_TRUE(applied) << outcome(applied);
  EXPECT_EQ(applied->find("installed")->as_string(), (skills / "pdf").string());
  EXPECT_EQ(applied->find("releaseId")->as_string(), kRel);
  EXPECT_EQ(::zevaved_host::testing::read_file(skills / "pdf/run.sh"), release_of(3).files[1].contents);
  auto& engine = sync_->engine();
  auto local = engine.local_id_for_folder(skills / "pdf");
  ASSERT_TRUE(local);
  auto meta = engine.skill_meta(*local);
  ASSERT_TRUE(meta && meta->source);
  EXPECT_EQ(meta->source->find("source")->as_string(), "zevaved public skill");
  EXPECT_EQ(meta->source->find("publisherProfile")->as_string(), "https://example.org/ann");
  EXPECT_EQ(meta->source->find("publicationId")->as_string(), kPub);

  // The catalogue changed the release's notes: nothing more is reviewed.
  standin->publish(release_of(3, R"("notes":"second")"));
  EXPECT_EQ(outcome(call("review.hostedImport", review + R"("pdf3"})")),
            "unavailable this public skill is no longer available");
  EXPECT_FALSE(fs::exists(skills / "pdf3"));
}

TEST_F(PublicMethods, ASlowCatalogueEndsTheCallAtItsTimeLimit) {
  // Each file takes a second: a call that keeps to its limit reads one or
  // two of them, one that ignores it all ten, whatever the machine's load.
  set_env(public_catalogue::CALL_LIMIT_ENV, "1500");
  standin->publish(release_of(10));
  for (int n = 0; n < 10; ++n)
    standin->add_fault("GET", kBase + "/files/" + std::to_string(n), 1, Fault::delay_by(1000ms));

  std::expected<json::Value, RpcError> slow = std::unexpected(RpcError(code::INTERNAL, "not run"));
  std::thread inspecting([&] {
    slow = call("public.inspect", R"({"publicationId":")" + kPub + R"(","releaseId":")" + kRel + "\"}");
  });
  ASSERT_TRUE(::zevaved_host::testing::eventually([&] { return !standin->requests().empty(); }, 30s));
  const auto asked = std::chrono::steady_clock::now();
  // Any dispatcher call waits for the host-state lock that the inspection holds.
  (void)call("public.inspect.read", R"({"inspectionId":"none","path":"x"})");
  const auto waited = std::chrono::steady_clock::now() - asked;
  inspecting.join();
  EXPECT_LT(waited, 7s);

  ASSERT_TRUE(slow) << outcome(slow);
  const auto verified = *slow->find("verifiedFiles")->as_number().as_u64();
  EXPECT_GE(verified, 1u);
  EXPECT_LE(verified, 3u);
  EXPECT_TRUE(slow->find("retryNotBefore")->is_null());
  EXPECT_FALSE(slow->find("complete")->as_bool());
  // The next call goes on where the last one stopped.
  const std::string again = R"({"inspectionId":")" + slow->find("inspectionId")->as_string() + "\"}";
  std::uint64_t now_verified = verified;
  for (int i = 0; i < 20 && !call("public.inspect", again)->find("complete")->as_bool(); ++i) {
  }
  auto last = call("public.inspect", again);
  ASSERT_TRUE(last);
  now_verified = *last->find("verifiedFiles")->as_number().as_u64();
  EXPECT_EQ(now_verified, 10u);
  EXPECT_TRUE(last->find("complete")->as_bool());
}

}  // namespace
}  // namespace zevaved_host::service::public_methods_test

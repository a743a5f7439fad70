// A real host over the cloud stand-in's public catalogue: a paused page, a
// release inspected to completion and read back, and its hosted import
// reviewed and applied.
#include "host_harness.h"

#include <fstream>

#include "zevaved_contracts/json_reader.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace {

using namespace host_harness;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using zevaved_testsupport::PublicRelease;
using zevaved_testsupport::Reply;

const std::string kPub = "0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a";
const std::string kRel = "0b0b0b0b-0b0b-4b0b-9b0b-0b0b0b0b0b0b";

PublicRelease release_of(std::string notes) {
  PublicRelease r;
  r.publication_id = kPub;
  r.release_id = kRel;
  r.publisher = "Ann";
  r.extra = R"("notes":")" + notes + "\"";
  r.files = {{"SKILL.md", "---\nname: pdf\ndescription: Reads PDFs\n---\nUse it.\n", false, std::nullopt},
             {"bin/run", "#!/bin/sh\nexit 0\n", true, std::nullopt},
             {"data.bin", std::string("\0\1\2\xff", 4), false, std::nullopt}};
  return r;
}

class PublicHost : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    auto started = CloudStandIn::start();
    ASSERT_TRUE(started) << started.error();
    standin = std::move(*started);
    set_env("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
    fs::create_directories(state);
    std::ofstream(state / "profile.json") << R"({"issuer": ")" << standin->origin() << R"("})";
  }
  // The reply's result, or its error's code and message.
  static std::string failure(const json::Value& reply) {
    const json::Value* error = reply.find("error");
    return error ? error->find("code")->as_string() + " " + error->find("message")->as_string() : "ok";
  }
  json::Value result(int fd, std::string_view method, const std::string& params) {
    json::Value reply = call(fd, method, *json::parse(params));
    EXPECT_EQ(failure(reply), "ok") << method << " " << params;
    const json::Value* r = reply.find("result");
    return r ? *r : json::Value();
  }
  std::unique_ptr<CloudStandIn> standin;
};

TEST_F(PublicHost, AReleaseIsInspectedReviewedAndInstalledExactly) {
  standin->publish(release_of("first"));
  const fs::path skills = home / ".agents/skills";
  fs::create_directories(skills);
  pid_t host = spawn({"serve"}, "serve");
  auto [fd, welcome] = connect_welcomed();

  standin->add_fault("GET", "/api/native/v1/public/skills", 1,
                     Fault::answer(Reply{503, "application/json", {{"Retry-After", "9"}}, "{}"}));
  const json::Value paused = result(fd.get(), "public.discover", R"({"cursor":42})");
  EXPECT_EQ(json::write(*paused.find("nextCursor")), "42");
  EXPECT_TRUE(paused.find("items")->as_array().empty());
  EXPECT_TRUE(paused.find("retryNotBefore")->is_number());

  const json::Value status =
      result(fd.get(), "public.inspect", R"({"publicationId":")" + kPub + R"(","releaseId":")" + kRel + "\"}");
  ASSERT_TRUE(status.find("complete") && status.find("complete")->as_bool()) << json::write(status);
  const std::string id = status.find("inspectionId")->as_string();
  EXPECT_EQ(*status.find("verifiedFiles")->as_number().as_u64(), 3u);
  const json::Value doc = result(fd.get(), "public.inspect.read", R"({"inspectionId":")" + id + R"(","path":"SKILL.md"})");
  EXPECT_EQ(doc.find("text")->as_string(), release_of("first").files[0].contents);

  const std::string review = R"({"inspectionId":")" + id + R"(","root":")" + skills.string() + R"(","name":)";
  EXPECT_EQ(failure(call(fd.get(), "review.hostedImport", *json::parse(R"({"inspectionId":"nope","root":")" +
                                                                       skills.string() + R"(","name":"pdf"})"))),
            "invalid_input finish the inspection first");
  fs::create_symlink(root / "gone", skills / "dangling");
  EXPECT_EQ(failure(call(fd.get(), "review.hostedImport", *json::parse(review + R"("dangling"})"))),
            "name_taken dangling already exists; choose another name");

  const json::Value reviewed = result(fd.get(), "review.hostedImport", review + R"("pdf"})");
  EXPECT_EQ(reviewed.find("kind")->as_string(), "hostedImport");
  const json::Value applied = result(fd.get(), "operation.apply",
                                     R"({"reviewToken":")" + reviewed.find("reviewToken")->as_string() + "\"}");
  EXPECT_EQ(applied.find("installed")->as_string(), (skills / "pdf").string());
  EXPECT_EQ(applied.find("bundleHash")->as_string(), CloudStandIn::bundle_hash(release_of("first")));
  for (const auto& file : release_of("first").files) EXPECT_EQ(read_file(skills / "pdf" / file.path), file.contents);
  EXPECT_TRUE((fs::status(skills / "pdf/bin/run").permissions() & fs::perms::owner_exec) != fs::perms::none);

  standin->publish(release_of("second"));
  EXPECT_EQ(failure(call(fd.get(), "review.hostedImport", *json::parse(review + R"("pdf2"})"))),
            "unavailable this public skill is no longer available");
  // No public request carried a token.
  for (const auto& r : standin->requests()) EXPECT_FALSE(r.header("Authorization")) << r.path;
  stop(host);
}

}  // namespace

// plugins.preview of a GitHub folder through a real host and the GitHub
// stand-in: the reply a client receives, and a preview whose documents
// would not fit into one frame.
#include "host_harness.h"
#include "zevaved_testsupport/github_standin.h"

namespace {

using namespace host_harness;
using zevaved_testsupport::GitHubEntry;
using zevaved_testsupport::GitHubStandIn;

class PluginPreview : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    auto started = GitHubStandIn::start();
    ASSERT_TRUE(started) << started.error();
    github = std::move(*started);
    set_env("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
    set_env("ZEVAVED_GITHUB_API_URL", github->api_origin());
    set_env("ZEVAVED_GITHUB_RAW_URL", github->raw_origin() + "/");
    // No keyring: no stored token, and never the session's own.
    set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string());
    github->add_repository("owner", "plugins");
    host = spawn({"serve"}, "host");
    fd = connect_welcomed().first;
  }
  void TearDown() override {
    HostTest::TearDown();
    github.reset();
  }

  std::unique_ptr<GitHubStandIn> github;
  pid_t host = -1;
  Fd fd;
};

TEST_F(PluginPreview, AGitHubFolderIsPreviewedAtItsCommit) {
  const std::string skill = "---\nname: Lint\ndescription: Checks code.\n---\nRun it.\n";
  const std::string commit = github->commit(
      "owner", "plugins", "v2",
      {GitHubEntry::file("lint/skills/lint/SKILL.md", skill), GitHubEntry::file("lint/hooks/hooks.json", "{}"),
       GitHubEntry::file("lint/bin/run", "#!/bin/sh\n", true), GitHubEntry::file("README.md", "top")});
  const json::Value reply =
      call(fd.get(), "plugins.preview", *json::parse(R"({"github":{"repository":"owner/plugins","folder":"lint","ref":"v2"}})"));
  ASSERT_EQ(reply.find("error"), nullptr) << json::write(reply);
  const json::Value& result = *reply.find("result");
  EXPECT_EQ(result.find("commit")->as_string(), commit);
  EXPECT_EQ(result.find("ref")->as_string(), "v2");
  EXPECT_EQ(result.find("folder")->as_string(), "lint");
  EXPECT_TRUE(result.find("repository")->as_string().ends_with("/owner/plugins"));
  EXPECT_EQ(json::write(*result.find("components")), R"(["Skills","Hooks"])");
  EXPECT_EQ(json::write(*result.find("includedSkills")),
            R"([{"name":"Lint","path":"skills/lint/SKILL.md","summary":"Checks code."}])");
  EXPECT_EQ(result.find("documents")->as_array().size(), 2u);
  EXPECT_EQ(json::write(*result.find("snapshotComplete")), "true");
  EXPECT_EQ(result.find("snapshotHash")->as_string().size(), 64u);
  EXPECT_EQ(json::write(*result.find("overlaps")), "[]");
}

TEST_F(PluginPreview, DocumentsBeyondOneFrameAreNamedNotSent) {
  std::vector<GitHubEntry> entries;
  for (int i = 1; i <= 4; ++i) {
    std::string text = "---\nname: Quotes " + std::to_string(i) + "\ndescription: Many quotes.\n---\n";
    text += std::string(299'000 - text.size(), '"');
    entries.push_back(GitHubEntry::file("skills/q" + std::to_string(i) + "/SKILL.md", text));
  }
  github->commit("owner", "plugins", "HEAD", entries);

  ASSERT_TRUE(zevaved_host::write_frame(fd.get(), request(7, "plugins.preview",
                                                          *json::parse(R"({"github":{"repository":"owner/plugins"}})"))));
  // The frame's own length first: the reply must fit the protocol's limit.
  auto reply = zevaved_host::read_frame(fd.get());
  ASSERT_TRUE(reply) << reply.error().text();
  ASSERT_EQ(reply->find("error"), nullptr) << json::write(*reply->find("error"));
  const json::Value& result = *reply->find("result");
  EXPECT_LE(json::write(*reply).size(), zevaved_host::protocol::MAX_FRAME_BYTES);
  ASSERT_EQ(result.find("documents")->as_array().size(), 1u);
  EXPECT_EQ(result.find("documents")->as_array()[0].find("path")->as_string(), "skills/q1/SKILL.md");
  EXPECT_EQ(json::write(*result.find("omittedDocuments")),
            R"(["skills/q2/SKILL.md","skills/q3/SKILL.md","skills/q4/SKILL.md"])");
  EXPECT_EQ(result.find("includedSkills")->as_array().size(), 4u);

  // The connection goes on.
  const json::Value next = call(fd.get(), "agents.executables");
  EXPECT_NE(next.find("result"), nullptr) << json::write(next);
}

}  // namespace

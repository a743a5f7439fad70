// The agent-tool methods through a real host: the stand-in tools play
// `claude` and `codex`, found on the host's search path or chosen through
// agents.executable.set.
#include "host_harness.h"
#include "zevaved_testsupport/build_paths.h"

namespace {

using namespace host_harness;

class AgentTools : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // Only Claude's tool is on the search path.
    fs::create_directories(root / "tools");
    fs::create_symlink(ZEVAVED_CLAUDE_STANDIN, root / "tools/claude");
    set_env("PATH", (root / "tools").string());
    fs::create_directories(home / ".agent-standin");
    for (const char* agent : {"claude", "codex"})
      write(home / ".agent-standin" / (std::string(agent) + ".json"),
            R"({"responses":[{"args":["plugin","list"],"stdout":"[{\"id\":\"formatter@tools\",\"enabled\":true}]"}]})");
  }
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ::Run zevaved(const Args& args) {
    ::Run run = run_zevaved(args);
    // The temporary host the first command started.
    if (auto c = zevaved_host::unix::Connection::connect(endpoint())) {
      if (auto welcome = zevaved_host::handshake(c->fd(), "cli"))
        adopt(static_cast<pid_t>(*welcome->find("welcome")->find("hostPid")->as_number().as_i64()));
    }
    return run;
  }
};

TEST_F(AgentTools, ListingWithOnlyClaudeThenChoosingCodexsTool) {
  ::Run listed = zevaved({"rpc", "plugins.list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  auto reply = json::parse(listed.out);
  ASSERT_TRUE(reply) << listed.out;
  EXPECT_EQ(json::write(*reply->find("errors")),
            R"([{"agent":"codex","code":"agent_unavailable","message":"Codex CLI wasn't found. Choose its executable in Settings → Import."}])");
  ASSERT_EQ(reply->find("plugins")->as_array().size(), 1u);
  EXPECT_EQ(reply->find("plugins")->as_array()[0].find("id")->as_string(), "Claude:formatter@tools:user");

  // A folder is refused and nothing is stored.
  ::Run folder = zevaved({"rpc", "agents.executable.set", R"({"agent":"codex","path":")" + root.string() + R"("})"});
  EXPECT_EQ(folder.status, 2);
  EXPECT_EQ(folder.err, "zevaved: invalid input: choose an executable file (an absolute path)\n");
  ::Run unchanged = zevaved({"rpc", "agents.executables"});
  EXPECT_EQ(unchanged.out, R"({"claude":{"overridden":false,"path":")" + (root / "tools/claude").string() +
                               R"("},"codex":{"overridden":false,"path":null}})"
                               "\n");

  ::Run chosen =
      zevaved({"rpc", "agents.executable.set", R"({"agent":"codex","path":")" + std::string(ZEVAVED_CODEX_STANDIN) + R"("})"});
  ASSERT_EQ(chosen.status, 0) << chosen.err;
  ::Run both = zevaved({"rpc", "plugins.list"});
  ASSERT_EQ(both.status, 0) << both.err;
  auto rows = json::parse(both.out);
  ASSERT_TRUE(rows);
  EXPECT_EQ(json::write(*rows->find("errors")), "[]");
  std::vector<std::string> ids;
  for (const auto& row : rows->find("plugins")->as_array()) ids.push_back(row.find("id")->as_string());
  EXPECT_EQ(ids, (std::vector<std::string>{"Claude:formatter@tools:user", "Codex:formatter@tools:user"}));
}

}  // namespace

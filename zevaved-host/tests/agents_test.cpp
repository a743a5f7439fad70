// Finding the agents' tools and running them: the stand-in tools record what
// they were given and print, sleep, fail or leave children as told.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "test_support.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_host/agents.h"
#include "zevaved_host/shared.h"
#include "zevaved_testsupport/build_paths.h"

namespace zevaved_host::agents {
namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void make_executable_file(const fs::path& path, fs::perms mode = fs::perms(0755)) {
  fs::create_directories(path.parent_path());
  testing::write_file(path, "#!/bin/sh\n");
  fs::permissions(path, mode);
}

std::string outcome(const std::expected<fs::path, service::RpcError>& r) {
  return r ? r->string() : r.error().code + " " + r.error().message;
}

class Location : public testing::Sandbox {};

TEST_F(Location, AUserPathDecidesAloneAndTheSearchSkipsWhatCannotBeUsed) {
  const fs::path bin = root / "bin", other = root / "other";
  make_executable_file(bin / "claude");
  make_executable_file(other / "claude");
  make_executable_file(root / "claude");  // what an empty or relative entry would find
  make_executable_file(root / "plain", fs::perms(0644));
  fs::create_directories(root / "folder");
  fs::create_directories(root / "broken");
  fs::create_symlink(root / "nowhere", root / "broken/claude");
  fs::create_directories(root / "linked");
  fs::create_symlink(bin / "claude", root / "linked/claude");
  const fs::path saved = fs::current_path();
  fs::current_path(root);

  const std::string choose = "agent_unavailable Choose an executable CLI in Settings → Import.";
  struct Case {
    std::string setting;
    std::string path_variable;
    std::string expected;
  };
  const std::string b = bin.string(), o = other.string(), r = root.string();
  const Case cases[] = {
      {R"({"claude":")" + r + R"(/folder"})", b, choose},
      {R"({"claude":")" + r + R"(/plain"})", b, choose},
      {R"({"claude":"bin/claude"})", b, choose},
      {R"({"claude":""})", b, choose},
      {R"({"claude":")" + r + R"(/missing"})", b, choose},
      {R"({"claude":")" + r + R"(/linked/claude"})", "", r + "/linked/claude"},
      {R"({"claude":5,"codex":")" + r + R"(/folder"})", b, b + "/claude"},
      {R"(["not an object"])", b, b + "/claude"},
      {"{}", ":bin:.:" + o, o + "/claude"},
      {"{}", r + "/broken:" + r + "/linked:" + b, r + "/linked/claude"},
      {"{}", r + "/folder", "agent_unavailable Claude CLI wasn't found. Choose its executable in Settings → Import."},
  };
  for (const auto& c : cases) {
    set_env("PATH", c.path_variable);
    EXPECT_EQ(outcome(executable(Agent::Claude, *json::parse(c.setting))), c.expected) << c.setting << " " << c.path_variable;
  }
  // $HOME/.local/bin comes after every PATH entry.
  make_executable_file(home / ".local/bin/codex");
  set_env("PATH", r + "/folder");
  EXPECT_EQ(outcome(executable(Agent::Codex, json::Value::object())), (home / ".local/bin/codex").string());
  set_env("PATH", std::nullopt);
  EXPECT_EQ(json::write(executables_json(*json::parse(R"({"claude":")" + r + R"(/folder"})"))),
            R"({"claude":{"overridden":true,"path":null},"codex":{"overridden":false,"path":")" +
                (home / ".local/bin/codex").string() + R"("}})");
  fs::current_path(saved);
}

// Runs of the stand-in `claude` with the library home below the sandbox.
class Run : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    library = root / "library";
    fs::create_directories(library / ".agent-standin");
    fs::create_directories(root / "bin");
    tool = root / "bin/claude";
    fs::create_symlink(ZEVAVED_CLAUDE_STANDIN, tool);
    set_env(DEADLINE_ENV, std::nullopt);
  }
  void TearDown() override {
    service::STOP_REQUESTED = false;  // process-wide; later tests need it clear
    Sandbox::TearDown();
  }
  void control(const std::string& text) { testing::write_file(library / ".agent-standin/claude.json", text); }
  std::vector<json::Value> runs() {
    std::vector<json::Value> out;
    std::ifstream in(library / ".agent-standin/claude.runs");
    for (std::string line; std::getline(in, line);) out.push_back(*json::parse(line));
    return out;
  }
  std::expected<std::string, service::RpcError> run_tool(std::vector<std::string> args = {"plugin", "list"}) {
    return run(tool, args, library);
  }
  // Gone: no such process, or only a zombie left for its new parent.
  static bool gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
  }
  pid_t background_pid() {
    const std::string text = testing::read_file(root / "child.pid");
    EXPECT_FALSE(text.empty()) << "the stand-in never started its background child";
    return text.empty() ? 0 : std::stoi(text);
  }
  std::string background_json(int sleep_ms) {
    return R"("background":{"sleepMs":)" + std::to_string(sleep_ms) + R"(,"pidFile":")" + (root / "child.pid").string() +
           R"("})";
  }

  fs::path library, tool;
};

TEST_F(Run, TheToolSeesItsArgumentsTheLibraryHomeAndOnlyAllowedNames) {
  set_env("LANG", "C.UTF-8");
  set_env("OPENAI_API_KEY", "k");
  set_env("SECRET_TOKEN", "never");
  set_env("PATH", (root / "bin").string() + ":/usr/bin");
  // A descriptor the host opened without close-on-exec must not reach it.
  const int leaked = ::open((root / "marker").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(leaked, 0);
  control(R"({"stdout":"listed"})");
  auto out = run_tool({"plugin", "list", "two words", "--json"});
  ::close(leaked);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, "listed");

  const auto recorded = runs();
  ASSERT_EQ(recorded.size(), 1u);
  const json::Value& r = recorded[0];
  EXPECT_EQ(json::write(*r.find("args")), R"(["plugin","list","two words","--json"])");
  EXPECT_EQ(r.find("program")->as_string(), tool.string());
  EXPECT_EQ(r.find("cwd")->as_string(), library.string());
  const json::Value& env = *r.find("env");
  EXPECT_EQ(env.find("HOME")->as_string(), library.string());
  EXPECT_EQ(env.find("CODEX_HOME")->as_string(), (library / ".codex").string());
  EXPECT_EQ(env.find("CLAUDE_CONFIG_DIR")->as_string(), (library / ".claude").string());
  EXPECT_EQ(env.find("PATH")->as_string(), (root / "bin").string() + ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:" +
                                               (root / "bin").string() + ":/usr/bin");
  EXPECT_EQ(env.find("LANG")->as_string(), "C.UTF-8");
  EXPECT_EQ(env.find("OPENAI_API_KEY")->as_string(), "k");
  std::set<std::string> allowed{"HOME", "CODEX_HOME", "CLAUDE_CONFIG_DIR", "PATH"};
  for (auto name : ALLOWED_ENVIRONMENT) allowed.insert(std::string(name));
  for (const auto& m : env.as_object()) EXPECT_TRUE(allowed.contains(m.key)) << m.key;

  std::vector<std::string> fds;
  for (const auto& fd : r.find("fds")->as_array())
    fds.push_back(json::write(*fd.find("fd")) + " " + fd.find("target")->as_string().substr(0, 5));
  EXPECT_EQ(fds, (std::vector<std::string>{"0 /dev/", "1 pipe:", "2 pipe:"}));
}

TEST_F(Run, ASleepingToolEndsAtTheDeadlineWithItsWholeGroup) {
  // Long enough for a sanitized stand-in on a loaded machine to start its
  // background child before the deadline ends the group.
  set_env(DEADLINE_ENV, "2000");
  control("{" + background_json(60'000) + R"(,"sleepMs":120000})");
  const auto start = Clock::now();
  auto out = run_tool();
  EXPECT_LT(Clock::now() - start, 30s);  // far from the tool's two minutes
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, "unavailable");
  EXPECT_EQ(out.error().message, TIMED_OUT_TEXT);
  EXPECT_TRUE(out.error().retryable);
  const pid_t child = background_pid();
  EXPECT_TRUE(testing::eventually([&] { return gone(child); }, 30s));
}

TEST_F(Run, AChildLeftHoldingThePipesNeitherDelaysNorOutlivesTheRun) {
  control("{" + background_json(30'000) + R"(,"stdout":"done"})");
  const auto start = Clock::now();
  auto out = run_tool();
  EXPECT_LT(Clock::now() - start, 15s);  // far from the child's 30 s
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, "done");
  const pid_t child = background_pid();
  EXPECT_TRUE(testing::eventually([&] { return gone(child); }, 30s));
}

TEST_F(Run, TheHostsStopFlagEndsARunAtTheNextPoll) {
  control(R"({"sleepMs":30000})");
  Clock::time_point stopped;
  std::thread stopper([&] {
    std::this_thread::sleep_for(400ms);
    stopped = Clock::now();
    service::request_stop();
  });
  auto out = run_tool();
  const auto took = Clock::now() - stopped;
  stopper.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, TIMED_OUT_TEXT);
  // One poll interval of 50 ms, plus the kill and the reap (with room for a
  // loaded machine), far from the tool's 30 s and the 90 s deadline.
  EXPECT_LT(took, 10s);
}

TEST_F(Run, ExitStatusAndOutputSizeDecideTheAnswer) {
  struct Case {
    std::string control;
    std::string expected;  // "ok <stdout size> <stdout start>" or "code message"
  };
  const Case cases[] = {
      {R"({"stdoutBytes":10000001})", "unavailable Agent output was too large."},
      {R"({"stdoutBytes":10000000})", "ok 10000000 xxx"},
      {R"({"stderrBytes":10000001})", "ok 0 "},
      {R"({"stderrBytes":10000000,"stdout":"both drained"})", "ok 12 bot"},
      {R"({"stdout":" word \n","exit":3})", "agent_failed word"},
      {R"({"exit":3})", "agent_failed The agent command failed."},
      {R"({"stdout":"not this","stderr":"  the reason\n","exit":1})", "agent_failed the reason"},
  };
  for (const auto& c : cases) {
    control(c.control);
    auto out = run_tool();
    const std::string got = out ? "ok " + std::to_string(out->size()) + " " + out->substr(0, 3)
                                : out.error().code + " " + out.error().message;
    EXPECT_EQ(got, c.expected) << c.control;
    if (!out) {
      EXPECT_FALSE(out.error().retryable) << c.control;
    }
  }
}

TEST_F(Run, AToolThatCannotStartIsUnavailable) {
  auto missing = run(root / "bin/nothing", {}, library);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "agent_unavailable");
  EXPECT_EQ(missing.error().message,
            (root / "bin/nothing").string() + " could not be started: No such file or directory (os error 2)");
  auto nul = run_tool({std::string("a\0b", 3)});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().code, "agent_unavailable");
  EXPECT_TRUE(runs().empty());
}

TEST(AgentOutputMessage, KeepsTheTrimmedStartOfTheOutput) {
  const std::string long_text = "  " + std::string(8'998, 'a');
  EXPECT_EQ(service::agent_output_message(long_text, "Done."), std::string(7'998, 'a'));
  // A cut inside "é" leaves its first byte, shown as U+FFFD.
  const std::string cut = std::string(7'999, 'b') + "é";
  EXPECT_EQ(service::agent_output_message(cut, "Done."), std::string(7'999, 'b') + "\xEF\xBF\xBD");
  EXPECT_EQ(service::agent_output_message(" \n\t ", "Done."), "Done.");
}

}  // namespace
}  // namespace zevaved_host::agents

// The supervisor through its test program (the real front end over a
// scripted host) and through the real program over a real host.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "support.h"
#include "zevaved_contracts/json.h"
#include "zevaved_lifecycle/hostrpc.h"
#include "zevaved_lifecycle/supervise.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/helpers.h"

namespace zevaved_lifecycle::supervise {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view ENVELOPE_HEAD = R"({"ok":true,"result":)";
constexpr std::string_view ENVELOPE_TAIL = R"(,"schema":"zevaved.cli.preview.v0"})" "\n";

std::vector<std::string> file_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(testing::read_text(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Polls until the condition holds or thirty seconds pass (a sanitized
// program starts slowly on a busy machine).
bool eventually(const std::function<bool()>& condition) { return zevaved_testsupport::eventually(condition, 30s); }

class Supervisor : public ::testing::Test {
 protected:
  testing::Scratch scratch;
  fs::path home = scratch.path / "home";
  fs::path state = scratch.path / "state";
  fs::path script = scratch.path / "script";
  fs::path kill_log = home / ".service-standin/kill.runs";
  std::optional<testing::EnvScope> env;
  runner::SystemRunner runner;

  void SetUp() override {
    fs::create_directories(home);
    const char* path = ::getenv("PATH");
    env.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
        {"HOME", home.native()},
        {"XDG_STATE_HOME", std::nullopt},
        {"XDG_RUNTIME_DIR", (scratch.path / "run").native()},
        {"PATH", std::string(ZEVAVED_SERVICE_TOOLS_DIR) + ":" + (path ? path : "/usr/bin:/bin")},
        {"SUPERVISE_FIXTURE_SCRIPT", script.native()},
        {FORCED_KILL_ENV, std::nullopt}});
  }

  void set_script(const std::string& text) { std::ofstream(script, std::ios::trunc) << text; }
  std::vector<std::string> starts() const { return file_lines(script.native() + ".starts"); }
  pid_t supervisor_pid() const {
    const auto lines = file_lines(script.native() + ".supervisor");
    return lines.empty() ? 0 : static_cast<pid_t>(std::stol(lines.back()));
  }
  pid_t host_pid(std::size_t start) const { return static_cast<pid_t>(std::stol(starts().at(start))); }

  std::future<std::expected<runner::Output, std::error_code>> launch(Args args) {
    return std::async(std::launch::async, [this, args] { return runner.run(ZEVAVED_SUPERVISE_FIXTURE, args); });
  }
  runner::Output finish(std::future<std::expected<runner::Output, std::error_code>>& running) {
    auto output = running.get();
    EXPECT_TRUE(output);
    return output ? *output : runner::Output{};
  }
  Args supervise(Args more = {}) {
    Args args{"service", "supervise", "serve", "--profile-dir", state.native()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  zevaved_host::Profile profile() const { return {"default", state, scratch.path / "run/zevaved"}; }
};

TEST_F(Supervisor, TurnsHowTheHostEndedIntoItsOwnResult) {
  const std::string incompatible = std::string(INCOMPATIBLE_LINE) + "\n";
  struct Case {
    std::string script;
    Args args;
    int status;
    std::string out, err;
    std::size_t starts;
  };
  const Case cases[] = {
      {"exit 7", supervise(), 0, "", incompatible, 1},
      {"exit 7", supervise({"--json"}), 0,
       std::string(ENVELOPE_HEAD) + R"({"host":"incompatible_state"})" + std::string(ENVELOPE_TAIL), incompatible, 1},
      {"exit 5", supervise(), 5, "", "zevaved: busy: another zevaved host holds this profile; retrying\n", 1},
      {"exit 3", supervise(), 1, "", "zevaved: internal error: the host exited with status 3\n", 1},
      {"signal", supervise(), 1, "", "zevaved: internal error: the host was ended by a signal\n", 1},
      {"exit 0\nexit 0\nexit 7", supervise(), 0, "", incompatible, 3},
  };
  for (const auto& c : cases) {
    set_script(c.script);
    fs::remove(script.native() + ".starts");
    auto running = launch(c.args);
    const auto output = finish(running);
    EXPECT_EQ(output.status, c.status) << c.script;
    EXPECT_EQ(output.stdout_text, c.out) << c.script;
    EXPECT_EQ(output.stderr_text, c.err) << c.script;
    const auto started = starts();
    ASSERT_EQ(started.size(), c.starts) << c.script;
    for (const auto& line : started) EXPECT_TRUE(line.ends_with(" serve --profile-dir " + state.native())) << line;
  }
  // "serve" alone: the default profile, found through the environment.
  set_script("exit 7");
  fs::remove(script.native() + ".starts");
  auto plain = launch({"service", "supervise", "serve"});
  EXPECT_EQ(finish(plain).status, 0);
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_TRUE(starts()[0].ends_with(" serve"));
}

TEST_F(Supervisor, SixCleanExitsInARowAreOneTooMany) {
  set_script("exit 0");
  auto running = launch(supervise());
  const auto output = finish(running);
  EXPECT_EQ(output.status, 1);
  EXPECT_EQ(output.stderr_text, "zevaved: internal error: the host keeps exiting; see this log\n");
  EXPECT_EQ(starts().size(), 6u);
}

TEST_F(Supervisor, AStopDuringThePauseStartsNothing) {
  set_script("exit 0");
  auto running = launch(supervise({"--json"}));
  ASSERT_TRUE(eventually([&] { return starts().size() == 1 && supervisor_pid() != 0; }));
  // Once the supervisor has reaped the host, its pause runs.
  const pid_t host = host_pid(0);
  ASSERT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(host)); }));
  ::kill(supervisor_pid(), SIGTERM);
  const auto output = finish(running);
  EXPECT_EQ(output.status, 0) << output.stderr_text;
  EXPECT_EQ(output.stdout_text, std::string(ENVELOPE_HEAD) + R"({"host":"stopped"})" + std::string(ENVELOPE_TAIL));
  EXPECT_EQ(starts().size(), 1u);
  EXPECT_FALSE(fs::exists(kill_log));
}

TEST_F(Supervisor, AStopSignalReachesTheHostByRequestElseByKill) {
  struct Case {
    const char* script;
    bool kill_on_path;
    std::chrono::milliseconds forced_kill;
    int status;
    bool kill_run;
    std::chrono::milliseconds at_least, below;
  };
  const Case cases[] = {
      // The host agrees to the stop request: no kill command.
      {"answer", true, 20000ms, 0, false, 0ms, 10000ms},
      // A silent host gets one kill -TERM, ignores it and is killed later.
      {"deaf", true, 1500ms, 1, true, 1500ms, 10000ms},
      // Without a kill command the signal goes to the host directly.
      {"silent", false, 20000ms, 1, false, 0ms, 10000ms},
  };
  for (const auto& c : cases) {
    set_script(c.script);
    fs::remove(script.native() + ".starts");
    fs::remove(script.native() + ".supervisor");
    fs::remove(kill_log);
    const fs::path no_tools = scratch.path / "empty";
    fs::create_directories(no_tools);
    testing::EnvScope scope{{FORCED_KILL_ENV, std::to_string(c.forced_kill.count())},
                            {"PATH", c.kill_on_path ? ::getenv("PATH") : no_tools.native()}};
    auto running = launch(supervise());
    ASSERT_TRUE(eventually([&] { return starts().size() == 1 && supervisor_pid() != 0; })) << c.script;
    if (std::string_view(c.script) == "answer") {
      ASSERT_TRUE(eventually([&] { return hostrpc::probe(profile()).answered; }));
    }
    const pid_t host = host_pid(0);
    const auto signalled = Clock::now();
    ::kill(supervisor_pid(), SIGTERM);
    const auto output = finish(running);
    const auto took = Clock::now() - signalled;
    EXPECT_EQ(output.status, c.status) << c.script << ": " << output.stderr_text;
    EXPECT_EQ(output.stderr_text, c.status == 0 ? "" : "zevaved: internal error: the host was ended by a signal\n")
        << c.script;
    EXPECT_EQ(testing::read_text(kill_log), c.kill_run ? "[\"-TERM\",\"" + std::to_string(host) + "\"]\n" : "")
        << c.script;
    EXPECT_GE(took, c.at_least) << c.script;
    EXPECT_LT(took, c.below) << c.script;
    EXPECT_EQ(starts().size(), 1u) << c.script;
    EXPECT_NE(::kill(host, 0), 0) << c.script;
  }
}

TEST_F(Supervisor, RunsTheRealHostAndStopsItOnSigterm) {
  // A profile other than the default one is pinned to a service on first use.
  auto pinned = runner.run(ZEVAVED_BINARY, {"profile", "library-home", home.native(), "--profile", "t", "--issuer",
                                            "https://zevaved.example"});
  ASSERT_TRUE(pinned && pinned->status == 0) << (pinned ? pinned->stderr_text : "");
  auto running = std::async(std::launch::async, [this] {
    return runner.run(ZEVAVED_BINARY, {"service", "supervise", "serve", "--profile", "t", "--json"});
  });
  const zevaved_host::Profile host{"t", home / ".local/state/zevaved/t", scratch.path / "run/zevaved"};
  hostrpc::Probe answer;
  ASSERT_TRUE(eventually([&] { return (answer = hostrpc::probe(host)).answered && answer.pid; }));
  EXPECT_EQ(answer.temporary, false);
  // The supervisor is the host's parent.
  const std::string stat = testing::read_text("/proc/" + std::to_string(*answer.pid) + "/stat");
  const auto fields = stat.substr(stat.rfind(')') + 2);
  const pid_t parent = static_cast<pid_t>(std::stol(fields.substr(fields.find(' ') + 1)));
  ::kill(parent, SIGTERM);
  auto output = running.get();
  ASSERT_TRUE(output);
  EXPECT_EQ(output->status, 0) << output->stderr_text;
  EXPECT_EQ(output->stdout_text, std::string(ENVELOPE_HEAD) + R"({"host":"stopped"})" + std::string(ENVELOPE_TAIL));
  EXPECT_FALSE(hostrpc::probe(host).answered);
  auto endpoint = host.endpoint();
  ASSERT_TRUE(endpoint);
  EXPECT_FALSE(fs::exists(*endpoint));
}

}  // namespace
}  // namespace zevaved_lifecycle::supervise

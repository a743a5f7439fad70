// The service commands of the real program against the systemctl stand-in,
// in a temporary home: the machine's own user manager is never reached.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support.h"
#include "zevaved_contracts/json.h"
#include "zevaved_lifecycle/hostrpc.h"
#include "zevaved_lifecycle/owner.h"
#include "zevaved_lifecycle/service.h"
#include "zevaved_lifecycle/systemd.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/helpers.h"

namespace zevaved_lifecycle::service {
namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using Args = std::vector<std::string>;

constexpr std::string_view OFF_LINE = "Background service: off (systemd user unit zevaved-host.service)\n";

bool contains(const std::string& text, std::string_view piece) { return text.find(piece) != std::string::npos; }

class ServiceProgram : public ::testing::Test {
 protected:
  testing::Scratch scratch;
  fs::path home = scratch.path / "home";
  fs::path state = home / ".local/state/zevaved/default";
  fs::path unit = home / ".config/systemd/user/zevaved-host.service";
  fs::path control = home / ".service-standin";
  std::optional<testing::EnvScope> env;
  runner::SystemRunner runner;
  std::vector<std::uint32_t> hand_started;

  void SetUp() override {
    fs::create_directories(control);
    const char* path = ::getenv("PATH");
    env.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
        {"HOME", home.native()},
        {"XDG_STATE_HOME", std::nullopt},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_RUNTIME_DIR", (scratch.path / "run").native()},
        {"PATH", std::string(ZEVAVED_SERVICE_TOOLS_DIR) + ":" + (path ? path : "/usr/bin:/bin")},
        {"ZEVAVED_TEST_SERVICE_WAIT_MS", std::nullopt},
        {"ZEVAVED_TEST_CRASH_AT", std::nullopt}});
    set_control(R"({"restartMs":300})");
  }
  void TearDown() override {
    // Whatever the stand-in still runs, and hosts started by hand.
    testing::kill_standin_units(control);
    for (auto pid : hand_started) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }

  void set_control(const std::string& text) { std::ofstream(control / "systemctl.json", std::ios::trunc) << text; }

  runner::Output zevaved(Args args) {
    auto run = runner.run(ZEVAVED_BINARY, args);
    EXPECT_TRUE(run);
    return run ? *run : runner::Output{};
  }

  zevaved_host::Profile profile() const { return {"default", state, scratch.path / "run/zevaved"}; }

  std::uint32_t start_by_hand(Args args) {
    auto pid = runner.spawn_detached(ZEVAVED_BINARY, args);
    EXPECT_TRUE(pid);
    hand_started.push_back(*pid);
    // A sanitized host starts slowly on a busy machine.
    EXPECT_TRUE(zevaved_testsupport::eventually([&] { return hostrpc::probe(profile()).answered; },
                                                std::chrono::seconds(60)));
    return *pid;
  }

  json::Value status_json() {
    auto run = zevaved({"service", "status", "--json"});
    auto value = json::parse(run.stdout_text);
    EXPECT_TRUE(value) << run.stdout_text << run.stderr_text;
    const json::Value* result = value ? value->find("result") : nullptr;
    return result ? *result : json::Value();
  }
};

TEST_F(ServiceProgram, EnableRunsAHostThatAnswersAndDisableLeavesNothing) {
  auto enabled = zevaved({"service", "enable"});
  ASSERT_EQ(enabled.status, 0) << enabled.stderr_text << testing::read_text(control / "units/zevaved-host.service.log");
  EXPECT_TRUE(contains(enabled.stdout_text, "Installed the systemd user unit registration; it starts when you log in.\n"));
  EXPECT_TRUE(contains(enabled.stdout_text, "Started the background host.\nBackground service: running, pid "));
  EXPECT_TRUE(contains(testing::read_text(unit), "ExecStart=\""));

  const auto answer = hostrpc::probe(profile());
  ASSERT_TRUE(answer.answered);
  EXPECT_EQ(answer.temporary, false);
  auto reached = zevaved({"status"});
  EXPECT_EQ(reached.status, 0) << reached.stderr_text;

  const json::Value status = status_json();
  ASSERT_TRUE(status.is_object());
  EXPECT_EQ(json::write(*status.find("running")), "true");
  EXPECT_EQ(json::write(*status.find("pid")), std::to_string(*answer.pid));
  EXPECT_EQ(json::write(*status.find("changed")), "false");
  EXPECT_EQ(status.find("owner")->find("channel")->as_string(), "development");
  EXPECT_EQ(owner::read(state)->service, "zevaved-host.service");

  auto disabled = zevaved({"service", "disable"});
  ASSERT_EQ(disabled.status, 0) << disabled.stderr_text;
  EXPECT_TRUE(contains(disabled.stdout_text, "Stopped the background host.\nRemoved the systemd user unit registration.\n"));
  EXPECT_TRUE(disabled.stdout_text.ends_with(OFF_LINE));
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_FALSE(owner::read(state));
  EXPECT_FALSE(host_running(state));
  EXPECT_NE(::kill(static_cast<pid_t>(*answer.pid), 0), 0);
}

TEST_F(ServiceProgram, ATemporaryHostHandsOverAndAHandStartedOneIsLeftAlone) {
  ASSERT_EQ(zevaved({"service", "install"}).status, 0);
  const auto temporary = start_by_hand({"serve", "--temporary"});
  auto started = zevaved({"service", "start"});
  ASSERT_EQ(started.status, 0) << started.stderr_text;
  EXPECT_TRUE(contains(started.stdout_text, "The temporary host (pid " + std::to_string(temporary) +
                                                ") handed over to the background service.\nStarted the background host.\n"));
  auto stopped = zevaved({"service", "stop"});
  ASSERT_EQ(stopped.status, 0) << stopped.stderr_text;
  EXPECT_TRUE(stopped.stdout_text.starts_with("Stopped the background host.\n"));

  const auto by_hand = start_by_hand({"serve"});
  auto left = zevaved({"service", "stop"});
  ASSERT_EQ(left.status, 0) << left.stderr_text;
  EXPECT_TRUE(left.stdout_text.starts_with("Another zevaved host (pid " + std::to_string(by_hand) +
                                           "), not started by the background service, is still running; it was left "
                                           "alone.\nBackground service: installed; a host started another way is running\n"))
      << left.stdout_text;
  EXPECT_TRUE(host_running(state));
}

TEST_F(ServiceProgram, InstallLeavesAnotherInstallationsServiceUnlessTakenOver) {
  auto nothing = zevaved({"service", "start", "--if-installed"});
  EXPECT_EQ(nothing.status, 0);
  EXPECT_EQ(nothing.stdout_text, "No background service is installed; nothing to do.\n" + std::string(OFF_LINE));
  EXPECT_EQ(zevaved({"service", "start"}).status, 2);

  fs::create_directories(unit.parent_path());
  std::ofstream(unit) << "[Service]\nExecStart=\"/bin/sh\" \"serve\"\n";
  auto refused = zevaved({"service", "install"});
  EXPECT_EQ(refused.status, 3);
  EXPECT_TRUE(contains(refused.stderr_text, "the background service already runs /bin/sh (installed by manual copy)"))
      << refused.stderr_text;
  auto moved = zevaved({"service", "install", "--take-over"});
  ASSERT_EQ(moved.status, 0) << moved.stderr_text;
  EXPECT_TRUE(moved.stdout_text.starts_with("Moved the background service from /bin/sh to this installation.\n"));
  EXPECT_FALSE(contains(testing::read_text(unit), "/bin/sh"));
}

TEST_F(ServiceProgram, AHostThatCannotStartIsStoppedAgainAndShownAsFailed) {
  // The user manager's home does not exist, so the host cannot find its
  // library home: it refuses the profile with status 7 (incompatible state).
  const std::string state_home = (home / ".local/state").native();
  set_control(R"({"restartMs":300,"environment":{"HOME":"/nonexistent","XDG_STATE_HOME":")" + state_home + R"("}})");
  {
    testing::EnvScope lost{{"HOME", "/nonexistent"}, {"XDG_STATE_HOME", state_home}};
    ASSERT_EQ(runner.run(ZEVAVED_BINARY, {"serve"})->status, 7);  // what the unit will meet
  }
  testing::EnvScope wait{{"ZEVAVED_TEST_SERVICE_WAIT_MS", "2000"}};
  auto enabled = zevaved({"service", "enable"});
  EXPECT_EQ(enabled.status, 1);
  EXPECT_TRUE(contains(enabled.stderr_text, "the background host did not start, so the service was stopped again; run `"));
  EXPECT_TRUE(enabled.stderr_text.ends_with(" serve` in a terminal to see why\n")) << enabled.stderr_text;
  auto status = zevaved({"service", "status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_TRUE(contains(status.stdout_text, "  the last run failed; see `journalctl --user -u zevaved-host.service`\n"))
      << status.stdout_text;
}

TEST_F(ServiceProgram, RefusesWithoutAUserManagerOrWithOtherFolders) {
  set_control(R"({"responses":[{"args":["show-environment"],"exit":1,"stderr":"Failed to connect to bus"}]})");
  auto no_manager = zevaved({"service", "enable"});
  EXPECT_EQ(no_manager.status, 6);
  EXPECT_TRUE(contains(no_manager.stderr_text, "systemd user services are not available in this session"));

  set_control(R"({"environment":{"XDG_STATE_HOME":"/elsewhere"}})");
  auto other = zevaved({"service", "enable"});
  EXPECT_EQ(other.status, 2);
  EXPECT_TRUE(contains(other.stderr_text, "the state folder /elsewhere/zevaved/default")) << other.stderr_text;
  EXPECT_FALSE(fs::exists(unit));
}

TEST_F(ServiceProgram, KilledAfterTheUnitChangesTheCommandConvergesWhenRunAgain) {
  {
    testing::EnvScope crash{{"ZEVAVED_TEST_CRASH_AT", "unit-written"}};
    EXPECT_EQ(zevaved({"service", "enable"}).status, -1);
  }
  EXPECT_TRUE(fs::exists(unit));
  auto enabled = zevaved({"service", "enable"});
  ASSERT_EQ(enabled.status, 0) << enabled.stderr_text;
  EXPECT_TRUE(contains(enabled.stdout_text, "Background service: running, pid "));
  {
    testing::EnvScope crash{{"ZEVAVED_TEST_CRASH_AT", "unit-removed"}};
    EXPECT_EQ(zevaved({"service", "disable"}).status, -1);
  }
  EXPECT_FALSE(fs::exists(unit));
  auto disabled = zevaved({"service", "disable"});
  ASSERT_EQ(disabled.status, 0) << disabled.stderr_text;
  EXPECT_TRUE(disabled.stdout_text.ends_with(OFF_LINE)) << disabled.stdout_text;
  EXPECT_FALSE(owner::read(state));
  EXPECT_FALSE(host_running(state));
}

TEST_F(ServiceProgram, AHangingUserManagerIsOnlyARemarkOfTheStatus) {
  set_control(R"({"responses":[{"args":["show"],"sleepMs":10000}]})");
  // Only the program's own runs are cut short, not this test's run of it.
  auto run = runner.run("env", {"ZEVAVED_TEST_COMMAND_LIMIT_MS=500", ZEVAVED_BINARY, "service", "status"});
  ASSERT_TRUE(run);
  const auto& status = *run;
  EXPECT_EQ(status.status, 0) << status.stderr_text;
  EXPECT_EQ(status.stdout_text, std::string(OFF_LINE) +
                                    "  systemd user manager unavailable (exit -1: timed out after 120 s)\n");
}

TEST_F(ServiceProgram, LingerAsksLoginctl) {
  EXPECT_EQ(systemd::linger(runner, "ann"), systemd::Linger::Unknown);  // the stand-in was told nothing
  std::ofstream(control / "loginctl.json")
      << R"({"responses":[{"args":["show-user","ann","--property=Linger"],"exit":0,"stdout":"Linger=yes\n"}]})";
  EXPECT_EQ(systemd::linger(runner, "ann"), systemd::Linger::Yes);
  EXPECT_EQ(systemd::linger(runner, "bob"), systemd::Linger::Unknown);
  EXPECT_EQ(testing::read_text(control / "loginctl.runs"),
            "[\"show-user\",\"ann\",\"--property=Linger\"]\n[\"show-user\",\"ann\",\"--property=Linger\"]\n"
            "[\"show-user\",\"bob\",\"--property=Linger\"]\n");
}

}  // namespace
}  // namespace zevaved_lifecycle::service

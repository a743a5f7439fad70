#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support.h"
#include "zevaved_lifecycle/systemd.h"
#include "zevaved_testsupport/build_paths.h"

namespace zevaved_lifecycle::service::systemd {
namespace {

namespace fs = std::filesystem;
using testing::RecordingRunner;
using Call = std::vector<std::string>;
using Calls = std::vector<Call>;

constexpr std::string_view GOLDEN_URL = "https://zevaved.example/guide";
constexpr const char* SHOW = "--property=LoadState,ActiveState,SubState,MainPID,UnitFileState";

// A golden unit file, with this build's guide address.
std::string golden(std::string_view name) {
  std::string text = testing::read_text(fs::path(ZEVAVED_TEST_SOURCE_DIR) / "tests/golden" / name);
  const auto at = text.find(GOLDEN_URL);
  text.replace(at, GOLDEN_URL.size(), ZEVAVED_GUIDE_URL);
  return text;
}

runner::Output ok(std::string out = "") { return runner::Output{std::move(out), "", 0}; }
runner::Output failed(std::string err, int status = 1) { return runner::Output{"", std::move(err), status}; }

Call systemctl_call(std::initializer_list<std::string> words) {
  Call call{"systemctl", "--user"};
  call.insert(call.end(), words);
  return call;
}

struct Fixture {
  testing::Scratch scratch;
  RecordingRunner runner;
  cli::Context context{runner, testing::user_env(env::Platform::Linux, scratch.path / "home")};
  Systemd manager{context};
};

Spec spec_of(std::string_view profile, const fs::path& program, std::optional<fs::path> dir = std::nullopt) {
  return *Spec::new_(profile, program, std::move(dir));
}

TEST(SystemdUnit, RendersTheGoldenFilesAndReadsTheirProgramBack) {
  Fixture f;
  struct Case { Spec spec; const char* golden; const char* unit; };
  const Case cases[] = {
      {spec_of("default", "/opt/zevaved/bin/zevaved"), "default.service", "zevaved-host.service"},
      {spec_of("work", "/opt/my tools/100%/$HOME/a\\b/\"q\"/zevaved", fs::path("/srv/state 50%")), "work.service",
       "zevaved-host-work.service"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(c.spec), golden(c.golden)) << c.golden;
    const fs::path path = unit_path(f.context, c.spec);
    EXPECT_EQ(path, f.scratch.path / "home/.config/systemd/user" / c.unit);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << golden(c.golden);
    auto status = f.manager.query(c.spec);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->installed && status->current) << c.golden;
    EXPECT_EQ(status->executable, c.spec.program().native());
    EXPECT_EQ(status->definition, path.native());
  }
  // A configuration folder of its own moves the unit.
  f.context.env.xdg_config_home = f.scratch.path / "config";
  EXPECT_EQ(unit_path(f.context, spec_of("default", "/p")), f.scratch.path / "config/systemd/user/zevaved-host.service");
}

TEST(SystemdUnit, ReadsTheProgramOfAnyExecStartLine) {
  struct Case { std::string text; std::optional<std::string> program; };
  const Case cases[] = {
      {"ExecStart=/usr/bin/zevaved serve\n", "/usr/bin/zevaved"},
      {"ExecStart=  /usr/bin/zevaved\tserve\r\n", "/usr/bin/zevaved"},
      {"X=1\nExecStart=\"/a b/z\" serve\nExecStart=/second\n", "/a b/z"},
      {"ExecStart=\"/a\\\\b\\\"c%%d$$e\" serve\n", "/a\\b\"c%d$e"},
      {"ExecStart=\"/unclosed path\n", "/unclosed path"},
      {"ExecStart=\"/ends in\\", std::nullopt},
      {"ExecStart=   \n", std::nullopt},
      {" ExecStart=/indented\n", std::nullopt},
      {"[Service]\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(exec_program(c.text), c.program) << c.text;
}

TEST(SystemdUnit, QueryTurnsShowOutputIntoStateAndRemarks) {
  const std::string failed_remark = "the last run failed; see `journalctl --user -u zevaved-host.service`";
  struct Case {
    bool unit_file;
    std::optional<RecordingRunner::Answer> show;  // nothing: systemctl is missing
    bool loaded, running;
    std::optional<std::uint32_t> pid;
    std::optional<std::string> detail;
  };
  const Case cases[] = {
      {true, ok("LoadState=loaded\nActiveState=active\nMainPID=4242\nUnitFileState=enabled\n"), true, true, 4242, {}},
      {true, ok("LoadState=loaded\nActiveState=activating\nMainPID=+17\nUnitFileState=enabled\n"), true, true, 17, {}},
      {true, ok("LoadState=loaded\nActiveState=reloading\nMainPID=0\nUnitFileState=enabled\n"), true, true, {}, {}},
      {true, ok("LoadState=loaded\nActiveState=inactive\nMainPID=x1\nUnitFileState=disabled\n"), true, false, {},
       "not enabled at login (unit file state: disabled)"},
      {true, ok("LoadState=loaded\nActiveState=inactive\nMainPID=4294967296\n"), true, false, {},
       "not enabled at login (unit file state: )"},
      {true, ok("LoadState=loaded\nActiveState=failed\nUnitFileState=disabled\n"), true, false, {}, failed_remark},
      {false, ok("LoadState=not-found\nActiveState=failed\n"), false, false, {}, failed_remark},
      {false, ok("LoadState=loaded \nActiveState=active\nMainPID=9\n"), false, true, 9, {}},  // loaded elsewhere
      {true, ok(" LoadState=loaded\nActiveState=active \n"), false, false, {}, "not enabled at login (unit file state: )"},
      {true, failed("Failed to connect to bus: No medium found"), false, false, {},
       "systemd user manager unavailable (exit 1: Failed to connect to bus: No medium found)"},
      {true, std::nullopt, false, false, {}, "systemctl is not installed; use `zevaved serve` under your own supervisor"},
  };
  for (const auto& c : cases) {
    Fixture f;
    const auto spec = spec_of("default", "/opt/zevaved");
    if (c.unit_file) {
      ASSERT_TRUE(write_if_changed(unit_path(f.context, spec), "ExecStart=/other serve\n"));
    }
    if (c.show) f.runner.answers[systemctl_call({"show", "zevaved-host.service", SHOW})] = *c.show;
    auto status = f.manager.query(spec);
    ASSERT_TRUE(status);
    const std::string label = c.show && *c.show ? c.show->value().stdout_text : "missing";
    EXPECT_EQ(status->installed, c.unit_file) << label;
    EXPECT_FALSE(status->current) << label;
    EXPECT_EQ(status->loaded, c.loaded) << label;
    EXPECT_EQ(status->running, c.running) << label;
    EXPECT_EQ(status->pid, c.pid) << label;
    EXPECT_EQ(status->detail, c.detail) << label;
  }
}

TEST(SystemdUnit, InstallWritesReloadsAndEnablesOnlyWhatIsNeeded) {
  const Call environment = systemctl_call({"show-environment"});
  const Call reload = systemctl_call({"daemon-reload"});
  const Call is_enabled = systemctl_call({"is-enabled", "zevaved-host.service"});
  const Call enable = systemctl_call({"enable", "zevaved-host.service"});
  struct Case {
    const char* name;
    bool current_file;
    std::string enabled;
    std::optional<RecordingRunner::Answer> enable_answer;
    bool changed;
    Calls calls;
    std::string error;
  };
  const Case cases[] = {
      {"new unit", false, "disabled\n", ok(), true, {environment, reload, is_enabled, enable}, ""},
      {"unchanged, enabled", true, "enabled\n", {}, false, {environment, reload, is_enabled}, ""},
      {"changed, enabled", false, " enabled \n", {}, true, {environment, reload, is_enabled}, ""},
      {"unchanged, disabled", true, "disabled\n", ok(), true, {environment, reload, is_enabled, enable}, ""},
      {"enable fails", false, "disabled\n", failed("Access denied"), false, {environment, reload, is_enabled, enable},
       "internal error: systemctl --user enable failed (exit 1: Access denied)"},
  };
  for (const auto& c : cases) {
    Fixture f;
    const auto spec = spec_of("default", "/opt/zevaved");
    if (c.current_file) {
      ASSERT_TRUE(write_if_changed(unit_path(f.context, spec), render(spec)));
    }
    f.runner.answers[environment] = ok("HOME=" + f.context.env.home.native() + "\n");
    f.runner.answers[reload] = ok();
    f.runner.answers[is_enabled] = ok(c.enabled);
    if (c.enable_answer) f.runner.answers[enable] = *c.enable_answer;
    auto installed = f.manager.install(spec);
    EXPECT_EQ(f.runner.calls, c.calls) << c.name;
    if (!c.error.empty()) {
      ASSERT_FALSE(installed) << c.name;
      EXPECT_EQ(installed.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(installed) << c.name;
    EXPECT_EQ(*installed, c.changed) << c.name;
    EXPECT_EQ(testing::read_text(unit_path(f.context, spec)), render(spec)) << c.name;
  }
}

TEST(SystemdUnit, InstallAndStartNeedAUserManagerWithTheSameFolders) {
  const auto spec = spec_of("default", "/opt/zevaved");
  const std::string no_manager =
      "unsupported: systemd user services are not available in this session (exit 1: Failed to connect to bus). Run "
      "`zevaved serve` under your own supervisor instead; on a server, an administrator can enable a user manager "
      "with `loginctl enable-linger <user>`";
  {
    Fixture f;
    f.runner.answers[systemctl_call({"show-environment"})] = failed("Failed to connect to bus");
    auto installed = f.manager.install(spec);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text(), no_manager);
    auto started = f.manager.start(spec, Status{});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text(), no_manager);
    // Stop asks systemctl directly and fails with its reason.
    f.runner.answers[systemctl_call({"stop", "zevaved-host.service"})] = failed("Failed to connect to bus");
    auto stopped = f.manager.stop(spec, Status{});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().text(), "internal error: systemctl --user stop failed (exit 1: Failed to connect to bus)");
    EXPECT_FALSE(fs::exists(unit_path(f.context, spec)));
  }
  {
    Fixture f;  // no systemctl at all
    for (auto result : {f.manager.install(spec).error(), f.manager.start(spec, Status{}).error(),
                        f.manager.stop(spec, Status{}).error()})
      EXPECT_EQ(result.text(), "unsupported: systemctl is not available on this computer");
  }
  // The manager's environment would put the host in other folders.
  struct Case { std::string environment; std::optional<fs::path> profile_dir; bool refused; };
  const std::string home_line = "HOME=/home/u\n";
  const Case cases[] = {
      {home_line, std::nullopt, false},
      {"", std::nullopt, false},
      {home_line + "XDG_STATE_HOME=/home/u/.local/state\n", std::nullopt, false},
      {home_line + "XDG_STATE_HOME=/elsewhere\n", std::nullopt, true},
      {home_line + "XDG_STATE_HOME=/elsewhere\n", fs::path("/srv/state"), false},  // the unit names the folder
      {home_line + "XDG_RUNTIME_DIR=/run/user/1000\n", std::nullopt, true},
      {"HOME=/home/other\n", std::nullopt, true},
  };
  for (const auto& c : cases) {
    testing::RecordingRunner runner;
    cli::Context context{runner, testing::user_env(env::Platform::Linux, "/home/u")};
    Systemd manager{context};
    const auto s = spec_of("default", "/opt/zevaved", c.profile_dir);
    runner.answers[systemctl_call({"show-environment"})] = ok(c.environment);
    auto installed = manager.install(s);  // nothing else answers: a start failure after the check
    ASSERT_FALSE(installed);
    if (!c.refused) {
      EXPECT_NE(installed.error().kind(), zevaved_core::ErrorKind::InvalidInput) << c.environment;
      continue;
    }
    EXPECT_EQ(installed.error().kind(), zevaved_core::ErrorKind::InvalidInput) << c.environment;
    EXPECT_NE(installed.error().message().find("XDG_STATE_HOME and XDG_RUNTIME_DIR alike for user services"),
              std::string::npos);
    EXPECT_EQ(runner.calls.size(), 1u) << "nothing written or run after the refusal";
  }
}

TEST(SystemdUnit, RemoveDisablesDeletesAndForgetsIgnoringTheirFailures) {
  const auto spec = spec_of("work", "/opt/zevaved");
  {
    Fixture f;  // nothing to remove: nothing is run
    auto removed = f.manager.remove(spec);
    ASSERT_TRUE(removed);
    EXPECT_FALSE(*removed);
    EXPECT_TRUE(f.runner.calls.empty());
  }
  Fixture f;  // systemctl missing: every call fails to start, the file goes all the same
  ASSERT_TRUE(write_if_changed(unit_path(f.context, spec), render(spec)));
  auto removed = f.manager.remove(spec);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(unit_path(f.context, spec)));
  EXPECT_EQ(f.runner.calls, (Calls{systemctl_call({"disable", "zevaved-host-work.service"}),
                                   systemctl_call({"daemon-reload"}),
                                   systemctl_call({"reset-failed", "zevaved-host-work.service"})}));
}

TEST(SystemdUnit, LingerReadsLoginctl) {
  const Call call{"loginctl", "show-user", "ann", "--property=Linger"};
  struct Case { std::optional<RecordingRunner::Answer> answer; Linger linger; };
  const Case cases[] = {
      {ok("Linger=yes\n"), Linger::Yes},
      {ok("Linger=no\n"), Linger::No},
      {ok("Linger=yes\nOther=1\n"), Linger::No},
      {failed("Failed to get user"), Linger::Unknown},
      {std::nullopt, Linger::Unknown},
  };
  for (const auto& c : cases) {
    RecordingRunner runner;
    if (c.answer) runner.answers[call] = *c.answer;
    EXPECT_EQ(linger(runner, "ann"), c.linger);
    EXPECT_EQ(runner.calls, Calls{call});
  }
}

}  // namespace
}  // namespace zevaved_lifecycle::service::systemd

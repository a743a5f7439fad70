// Self uninstall: the plan and its texts for each kind of copy, and what a
// run with "--yes" removes. Programs removed here are always files in the
// test's own temporary folder.
#include <gtest/gtest.h>

#include <fstream>

#include "support.h"
#include "zevaved_contracts/json.h"
#include "zevaved_lifecycle/owner.h"
#include "zevaved_lifecycle/service.h"
#include "zevaved_lifecycle/uninstall.h"
#include "zevaved_testsupport/build_paths.h"

namespace zevaved_lifecycle::uninstall {
namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using channel::Channel;
using channel::Installation;

// A mechanism whose query answers `status` and that records every change.
class StubManager final : public service::Manager {
 public:
  service::Status status;
  std::vector<std::string> changes;
  std::string_view mechanism() const override { return "stub unit"; }
  std::expected<service::Status, zevaved_core::Error> query(const service::Spec&) override { return status; }
  std::expected<bool, zevaved_core::Error> install(const service::Spec&) override { return note("install"); }
  std::expected<void, zevaved_core::Error> start(const service::Spec&, const service::Status&) override {
    note("start");
    return {};
  }
  std::expected<void, zevaved_core::Error> stop(const service::Spec&, const service::Status&) override {
    note("stop");
    return {};
  }
  std::expected<bool, zevaved_core::Error> remove(const service::Spec&) override { return note("remove"); }

 private:
  bool note(std::string what) {
    changes.push_back(std::move(what));
    return true;
  }
};

const std::string SIGN_OUT =
    "  - If you signed in, run `zevaved auth logout` first so this computer is signed out and its credentials are "
    "removed\n";
const std::string MANAGED = "  - Every skill folder zevaved managed stays where it is, with its current contents\n";
const std::string ACCOUNT = "  - Your synced skills in your zevaved.example account\n";

struct Fixture {
  testing::Scratch scratch;
  fs::path home = scratch.path / "home";
  fs::path program = scratch.path / "tools" / "zevaved";
  testing::RecordingRunner runner;
  cli::Context context{runner, testing::user_env(env::Platform::Linux, home)};
  StubManager manager;

  Fixture() {
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "program";
  }
  Installation copy(Channel channel = Channel::Manual) const { return {program, program, channel}; }
  cli::Result run(Options options, Channel channel = Channel::Manual) {
    return uninstall::run(context, manager, options, copy(channel));
  }
};

TEST(SelfUninstall, DryRunsOfAManualCopyPlanOnlyWhatWasAskedFor) {
  struct Case {
    const char* name;
    Options options;
    std::string text;
  };
  Fixture f;
  const std::string p = f.program.native();
  const Case cases[] = {
      {"nothing to do", {},
       "zevaved self uninstall would:\n  (nothing to remove automatically)\nKept:\n" + MANAGED + ACCOUNT +
           "To finish:\n" + SIGN_OUT + "  - Remove the program: delete " + p +
           "\nRun `zevaved self uninstall --yes [--remove-binary]` to go ahead.\n"},
      {"remove binary", {.remove_binary = true},
       "zevaved self uninstall would:\n  - Delete " + p + "\nKept:\n" + MANAGED + ACCOUNT + "To finish:\n" + SIGN_OUT +
           "Run `zevaved self uninstall --yes` to go ahead.\n"},
  };
  for (const auto& c : cases) {
    auto report = f.run(c.options);
    ASSERT_TRUE(report) << c.name << ": " << report.error().message();
    EXPECT_EQ(report->text, c.text) << c.name;
    EXPECT_EQ(json::write(*report->json.find("dryRun")), "true");
    EXPECT_EQ(json::write(*report->json.find("done")), "[]");
    EXPECT_TRUE(fs::exists(f.program)) << c.name;
  }
  EXPECT_TRUE(f.manager.changes.empty());

  // A packaged copy keeps its package manager's removal and no placeholder.
  auto packaged = f.run({}, Channel::Deb);
  ASSERT_TRUE(packaged);
  EXPECT_TRUE(packaged->text.ends_with("  - Remove the program: sudo apt remove zevaved\n"
                                       "Run `zevaved self uninstall --yes` to go ahead.\n"))
      << packaged->text;
  EXPECT_EQ(json::write(packaged->json),
            R"({"channel":"deb","done":[],"dryRun":true,"kept":["Every skill folder zevaved managed stays where it )"
            R"(is, with its current contents","Your synced skills in your zevaved.example account"],"next":["If you )"
            R"(signed in, run `zevaved auth logout` first so this computer is signed out and its credentials are )"
            R"(removed","Remove the program: sudo apt remove zevaved"],"planned":[]})");
}

TEST(SelfUninstall, KeptListsExistingFoldersOnlyAndNamesAServiceOfAnotherCopy) {
  Fixture f;
  fs::create_directories(f.home / ".codex/skills");
  fs::create_directories(f.home / ".claude");
  std::ofstream(f.home / ".claude/skills") << "a file, not a folder";
  fs::create_directories(f.home / ".local/state/zevaved/default");
  fs::create_directories(f.home / ".local/state/zevaved/logs");
  const fs::path other = f.scratch.path / "other" / "zevaved";
  fs::create_directories(other.parent_path());
  std::ofstream(other) << "another copy";
  f.manager.status.installed = f.manager.status.running = true;
  f.manager.status.executable = other.native();

  auto report = f.run({.yes = true, .remove_binary = false});
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->text,
            "Uninstalled zevaved from this computer.\nKept:\n"
            "  - The background service, which belongs to another installation (" + other.native() + ")\n"
            "  - Codex skills in ~/.codex/skills: untouched\n" + MANAGED +
            "  - Local records, reviews and recovery copies in ~/.local/state/zevaved/default. Reinstalling picks up "
            "where you left off. To remove them too, check `zevaved recover --state ~/.local/state/zevaved/default` "
            "reports nothing, then delete that folder\n"
            "  - Logs in ~/.local/state/zevaved/logs\n" + ACCOUNT + "To finish:\n" + SIGN_OUT +
            "  - Remove the program: delete " + f.program.native() + "\n");
  EXPECT_TRUE(f.manager.changes.empty());  // the other copy's service keeps running
  EXPECT_TRUE(fs::exists(f.program));
}

TEST(SelfUninstall, TheDesktopAppsCopyIsRefusedEvenAsADryRun) {
  Fixture f;
  for (bool yes : {false, true}) {
    auto report = f.run({.yes = yes}, Channel::MacApp);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind(), zevaved_core::ErrorKind::Unsupported);
    EXPECT_EQ(report.error().message(), "this zevaved is part of the desktop app; remove the app instead");
  }
  EXPECT_TRUE(f.runner.calls.empty());
  EXPECT_TRUE(f.manager.changes.empty());
}

TEST(SelfUninstall, OnWindowsTheProgramIsMovedAsideAndAFailureNamesIt) {
  Fixture f;
  f.context.env.platform = env::Platform::Windows;
  const fs::path exe = f.scratch.path / "tools" / "zevaved.exe";
  std::ofstream(exe) << "program";
  const Installation copy{exe, exe, Channel::Manual};
  auto report = uninstall::run(f.context, f.manager, {.yes = true, .remove_binary = true}, copy);
  ASSERT_TRUE(report) << report.error().message();
  const fs::path aside = f.scratch.path / "tools" / "zevaved.exe.old";
  EXPECT_FALSE(fs::exists(exe));
  EXPECT_EQ(testing::read_text(aside), "program");
  EXPECT_TRUE(report->text.starts_with("Uninstalled zevaved from this computer.\n  done: Moved the program to " +
                                       aside.native() + "; delete it after this window closes\nKept:\n"))
      << report->text;

  // Linux: the file is deleted; one that is already gone is an error naming it.
  f.context.env.platform = env::Platform::Linux;
  auto deleted = f.run({.yes = true, .remove_binary = true});
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(fs::exists(f.program));
  EXPECT_TRUE(deleted->text.starts_with("Uninstalled zevaved from this computer.\n  done: Deleted " +
                                        f.program.native() + "\n"));
  auto again = f.run({.yes = true, .remove_binary = true});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "delete " + f.program.native() + ": No such file or directory");
}

// The real program: its own service removed, and a copy of it in a
// temporary ~/.local/bin deleting itself.
class SelfUninstallProgram : public ::testing::Test {
 protected:
  testing::Scratch scratch;
  fs::path home = scratch.path / "home";
  fs::path state = home / ".local/state/zevaved/default";
  fs::path unit = home / ".config/systemd/user/zevaved-host.service";
  fs::path control = home / ".service-standin";
  std::optional<testing::EnvScope> env;
  runner::SystemRunner runner;

  void SetUp() override {
    fs::create_directories(control);
    std::ofstream(control / "systemctl.json") << R"({"restartMs":300})";
    env.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
        {"HOME", home.native()},
        {"XDG_STATE_HOME", std::nullopt},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_RUNTIME_DIR", (scratch.path / "run").native()},
        {"PATH", std::string(ZEVAVED_SERVICE_TOOLS_DIR) + ":/usr/bin:/bin"},
        {"ZEVAVED_TEST_SERVICE_WAIT_MS", std::nullopt},
        {"ZEVAVED_TEST_CRASH_AT", std::nullopt}});
  }
  void TearDown() override { testing::kill_standin_units(control); }
  runner::Output zevaved(const std::string& program, const std::vector<std::string>& args) {
    auto run = runner.run(program, args);
    EXPECT_TRUE(run);
    return run ? *run : runner::Output{};
  }
};

TEST_F(SelfUninstallProgram, YesStopsAndRemovesThisCopysRunningService) {
  auto enabled = zevaved(ZEVAVED_BINARY, {"service", "enable"});
  ASSERT_EQ(enabled.status, 0) << enabled.stderr_text;
  ASSERT_TRUE(service::host_running(state));
  auto plan = zevaved(ZEVAVED_BINARY, {"self", "uninstall"});
  ASSERT_EQ(plan.status, 0) << plan.stderr_text;
  EXPECT_TRUE(plan.stdout_text.starts_with(
      "zevaved self uninstall would:\n  - Stop and remove the background service (systemd user unit)\n"))
      << plan.stdout_text;
  EXPECT_TRUE(fs::exists(unit));

  auto done = zevaved(ZEVAVED_BINARY, {"self", "uninstall", "--yes"});
  ASSERT_EQ(done.status, 0) << done.stderr_text;
  EXPECT_TRUE(done.stdout_text.starts_with(
      "Uninstalled zevaved from this computer.\n  done: Stopped and removed the background service\nKept:\n"))
      << done.stdout_text;
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_FALSE(owner::read(state));
  EXPECT_FALSE(service::host_running(state));
  EXPECT_TRUE(fs::exists(ZEVAVED_BINARY));
}

TEST_F(SelfUninstallProgram, AnInstallScriptCopyDeletesItselfAndPrintsItsFullPath) {
  const fs::path copy = home / ".local/bin/zevaved";
  fs::create_directories(copy.parent_path());
  fs::copy_file(ZEVAVED_BINARY, copy);
  fs::permissions(copy, fs::perms::owner_all);
  auto plan = zevaved(copy, {"self", "uninstall", "--remove-binary", "--json"});
  ASSERT_EQ(plan.status, 0) << plan.stderr_text;
  EXPECT_NE(plan.stdout_text.find(R"("channel":"install-script","done":[],"dryRun":true)"), std::string::npos);
  EXPECT_NE(plan.stdout_text.find(R"("planned":["Delete ~/.local/bin/zevaved"])"), std::string::npos)
      << plan.stdout_text;
  ASSERT_TRUE(fs::exists(copy));

  auto done = zevaved(copy, {"self", "uninstall", "--yes", "--remove-binary"});
  ASSERT_EQ(done.status, 0) << done.stderr_text;
  EXPECT_TRUE(done.stdout_text.starts_with("Uninstalled zevaved from this computer.\n  done: Deleted " +
                                           copy.native() + "\nKept:\n"))
      << done.stdout_text;
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(fs::exists(ZEVAVED_BINARY));
}

}  // namespace
}  // namespace zevaved_lifecycle::uninstall

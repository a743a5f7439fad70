#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include "support.h"
#include "zevaved_host/lease.h"
#include "zevaved_lifecycle/cli.h"
#include "zevaved_lifecycle/launchd.h"
#include "zevaved_lifecycle/runkey.h"
#include "zevaved_lifecycle/owner.h"
#include "zevaved_lifecycle/service.h"

namespace zevaved_lifecycle::service {
namespace {

namespace fs = std::filesystem;
using env::Platform;

// A mechanism whose state the test sets; stop and remove change it.
class FakeManager final : public Manager {
 public:
  Status status;
  bool install_changes = true;
  std::vector<std::string> calls;

  std::string_view mechanism() const override { return "fake agent"; }
  std::expected<Status, zevaved_core::Error> query(const Spec&) override { return status; }
  std::expected<bool, zevaved_core::Error> install(const Spec& spec) override {
    calls.emplace_back("install");
    status.installed = status.current = true;
    status.executable = spec.program().native();
    return std::exchange(install_changes, false);
  }
  std::expected<void, zevaved_core::Error> start(const Spec&, const Status&) override {
    calls.emplace_back("start");
    return {};
  }
  std::expected<void, zevaved_core::Error> stop(const Spec&, const Status&) override {
    calls.emplace_back("stop");
    status.running = status.loaded = false;
    return {};
  }
  std::expected<bool, zevaved_core::Error> remove(const Spec&) override {
    calls.emplace_back("remove");
    return std::exchange(status.installed, false);
  }
};

struct Fixture {
  explicit Fixture(Platform platform = Platform::Linux)
      : context{runner, testing::user_env(platform, scratch.path / "home")} {}
  testing::Scratch scratch;
  testing::RecordingRunner runner;
  cli::Context context;
  FakeManager manager;
  fs::path state() const { return scratch.path / "state"; }
  Spec spec(fs::path program = "/usr/bin/env") const { return *Spec::new_("default", std::move(program), state()); }
  std::expected<cli::Report, zevaved_core::Error> run(Action action, Flags flags = {}) {
    return service::run(context, manager, spec(), action, flags);
  }
};

TEST(ServiceActions, StopWithNothingInstalledChangesNothing) {
  Fixture f;
  auto report = f.run(Action::Stop);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->text, "Background service: off (fake agent zevaved-host.service)\n");
  EXPECT_EQ(zevaved_contracts::json::write(report->json),
            R"({"changed":false,"current":false,"definition":null,"detail":null,"executable":null,)"
            R"("executablePresent":null,"hostRunning":false,"installed":false,"label":"zevaved-host.service",)"
            R"("manager":"fake agent","owner":null,"pid":null,"profile":"default","running":false})");
  EXPECT_TRUE(f.manager.calls.empty());
}

TEST(ServiceActions, ALoadedLaunchdAgentCountsAsActive) {
  for (Platform platform : {Platform::MacOs, Platform::Linux}) {
    Fixture f(platform);
    f.manager.status = Status{.definition = "/d", .executable = "/usr/bin/env", .installed = true, .loaded = true};
    auto report = f.run(Action::Stop);
    ASSERT_TRUE(report);
    const bool mac = platform == Platform::MacOs;
    EXPECT_EQ(report->text.starts_with("Stopped the background host.\n"), mac);
    EXPECT_EQ(f.manager.calls, mac ? std::vector<std::string>{"stop"} : std::vector<std::string>{});
  }
}

TEST(ServiceActions, IfOwnedLeavesAnotherInstallationsServiceAlone) {
  Fixture f;
  f.manager.status = Status{.definition = "/d", .executable = "/bin/sh", .installed = true, .running = true};
  for (Action action : {Action::Start, Action::Stop, Action::Restart, Action::Uninstall, Action::Disable}) {
    auto report = f.run(action, Flags{.if_owned = true});
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->text.starts_with(
        "The background service belongs to another installation (/bin/sh); leaving it alone.\n"));
  }
  EXPECT_TRUE(f.manager.calls.empty());
}

TEST(ServiceActions, InstallWritesTheOwnerRecordEveryTime) {
  Fixture f;
  auto first = f.run(Action::Install);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->text.starts_with("Installed the fake agent registration; it starts when you log in.\n"));
  auto second = f.run(Action::Install);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->text.starts_with("The background service was already installed.\n"));
  EXPECT_EQ(zevaved_contracts::json::write(*second->json.find("changed")), "false");
  auto record = owner::read(f.state());
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (owner::Owner{"manual", "/usr/bin/env", "zevaved-host.service", record->recorded_by}));
}

TEST(ServiceActions, InstallRefusesProgramPathsThatCannotBeWritten) {
  struct Case { fs::path program; std::string error; };
  const Case cases[] = {
      {"/opt/a\nExecStartPre=/bin/evil/zevaved",
       "unsupported: this program's path cannot be written into a service definition: "
       "\"/opt/a\\nExecStartPre=/bin/evil/zevaved\""},
      {"/opt/\xff/zevaved",
       "unsupported: this program's path cannot be written into a service definition: \"/opt/\xEF\xBF\xBD/zevaved\""},
      {"/Volumes/zevaved/Ruroz.app/Contents/Helpers/zevaved",
       "unsupported: this copy of zevaved runs from a mounted disk image or external volume; move zevaved to "
       "Applications first, open it from there, and turn on background sync again"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto report = run(f.context, f.manager, f.spec(c.program), Action::Enable, Flags{});
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().text(), c.error);
    EXPECT_TRUE(f.manager.calls.empty());
    EXPECT_FALSE(fs::exists(f.state()));
  }
}

TEST(ServiceActions, InstallReplacesARegistrationOfAVanishedProgram) {
  Fixture f;
  f.manager.status = Status{.definition = "/d", .executable = "/gone/zevaved", .installed = true};
  auto report = f.run(Action::Install);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->text.starts_with("Replaced a registration for /gone/zevaved, which no longer exists.\n"));
}

TEST(ServiceActions, RemovalDeletesOnlyTheRecordOfThisService) {
  for (const char* label : {"zevaved-host.service", "zevaved-host-work.service"}) {
    Fixture f;
    ASSERT_TRUE(owner::write(f.state(), owner::Owner{"manual", "/p", label, "0.1.1"}));
    auto report = f.run(Action::Uninstall);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->text.starts_with("No background service was installed.\n"));
    EXPECT_EQ(owner::read(f.state()).has_value(), std::string_view(label) != "zevaved-host.service") << label;
  }
}

TEST(ServiceActions, StartNeedsAnInstalledExistingProgram) {
  Fixture f;
  struct Case { Status status; std::string error; };
  const Case cases[] = {
      {Status{}, "invalid input: no background service is installed; run `zevaved service enable`"},
      {Status{.definition = "/d", .executable = "/usr/bin/env", .installed = true, .running = true}, ""},
      {Status{.definition = "/d", .executable = (f.scratch.path / "home/gone").native(), .installed = true},
       "invalid input: the background service runs ~/gone, which no longer exists; run `zevaved service install` to "
       "repair it"},
  };
  for (const auto& c : cases) {
    f.manager.status = c.status;
    auto report = f.run(Action::Start);
    if (c.error.empty()) {
      ASSERT_TRUE(report);
      EXPECT_TRUE(report->text.starts_with("The background host is already running.\n"));
    } else {
      ASSERT_FALSE(report);
      EXPECT_EQ(report.error().text(), c.error);
    }
  }
}

TEST(ServiceActions, TransientLocations) {
  struct Case { const char* path; std::optional<std::string> place; };
  const Case cases[] = {
      {"/private/var/folders/x/AppTranslocation/y/Ruroz.app", "a temporary translocated location (macOS App Translocation)"},
      {"/Volumes/Disk/Ruroz.app", "a mounted disk image or external volume"},
      {"/private/var/folders/ab/zevaved", "a temporary folder"},
      {"/var/folders/ab/zevaved", "a temporary folder"},
      {"/volumes/Disk/Ruroz.app", std::nullopt},
      {"/Applications/Ruroz.app", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(transient_location(c.path), c.place) << c.path;
}

TEST(ServiceActions, AMacOsStopBootsOutALoadedAgentThatDoesNotRun) {
  Fixture f(Platform::MacOs);
  const runner::Output loaded{"state = waiting\n", "", 0};
  const runner::Output unknown{"", "Could not find service", 113};
  const std::vector<std::string> print{"launchctl", "print", "gui/501/zevaved.host"};
  const std::vector<std::string> bootout{"launchctl", "bootout", "gui/501/zevaved.host"};
  f.runner.answers[{"id", "-u"}] = runner::Output{"501\n", "", 0};
  f.runner.series[print] = {loaded, loaded, unknown};
  f.runner.answers[bootout] = runner::Output{};
  auto report = service::run(f.context, f.spec(), Action::Stop, Flags{});
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_TRUE(report->text.starts_with("Stopped the background host.\n")) << report->text;
  EXPECT_EQ(std::count(f.runner.calls.begin(), f.runner.calls.end(), bootout), 1);
}

TEST(ServiceActions, OnWindowsAnotherHostEndsStartWithItsNoteAndNothingStarted) {
  Fixture f(Platform::Windows);
  const Spec spec = f.spec();
  const std::string data = service::runkey::command_line(f.context, spec);
  f.runner.answers[{"reg", "query", std::string(runkey::KEY), "/v", "zevaved-host"}] =
      runner::Output{"    zevaved-host    REG_SZ    " + data + "\r\n", "", 0};
  // No process of the entry's runs.
  f.runner.answers[{"powershell", "-NoProfile", "-NonInteractive", "-EncodedCommand",
                    runkey::encode_script(*runkey::listing_script("env"))}] = runner::Output{};
  // A host started by hand holds the profile's lease.
  fs::create_directories(f.state());
  const int lease = ::open((f.state() / zevaved_host::HostLease::FILE_NAME).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lease, 0);
  ASSERT_EQ(::flock(lease, LOCK_EX | LOCK_NB), 0);
  auto report = service::run(f.context, spec, Action::Start, Flags{});
  ::close(lease);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_TRUE(report->text.starts_with(
      "Another zevaved host, not started by the background service, is running; leaving it alone. The service starts "
      "at your next sign-in, or run `zevaved service start` after that host exits.\n"))
      << report->text;
  EXPECT_EQ(zevaved_contracts::json::write(*report->json.find("changed")), "false");
  for (const auto& call : f.runner.calls) EXPECT_NE(call[0], runkey::conhost_path(f.context.env)) << "nothing started";
}

}  // namespace
}  // namespace zevaved_lifecycle::service

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "support.h"
#include "zevaved_testsupport/helpers.h"
#include "zevaved_testsupport/outside_kinds.h"
#include "zevaved_lifecycle/cli.h"
#include "zevaved_lifecycle/owner.h"
#include "zevaved_lifecycle/service.h"

namespace zevaved_lifecycle::service {
namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using env::Platform;

class NamedManager final : public Manager {
 public:
  std::string_view mechanism() const override { return "systemd user unit"; }
  std::expected<Status, zevaved_core::Error> query(const Spec&) override { return Status{}; }
  std::expected<bool, zevaved_core::Error> install(const Spec&) override { return false; }
  std::expected<void, zevaved_core::Error> start(const Spec&, const Status&) override { return {}; }
  std::expected<void, zevaved_core::Error> stop(const Spec&, const Status&) override { return {}; }
  std::expected<bool, zevaved_core::Error> remove(const Spec&) override { return false; }
};

TEST(ServiceStatus, TextAndJsonShowTheServiceWithTheHomeAsTilde) {
  testing::Scratch scratch;
  testing::RecordingRunner runner;
  const fs::path home = scratch.path / "home";
  cli::Context context{runner, testing::user_env(Platform::Linux, home)};
  NamedManager manager;
  const fs::path unit = home / ".config/systemd/user/zevaved-host-work.service";
  const auto work = *Spec::new_("work", "/usr/bin/env", home / "state");
  ASSERT_TRUE(owner::write(home / "state", owner::Owner{"homebrew", (home / "bin/zevaved").native(), "s", "0.1.1"}));
  struct Case { Status status; bool host; std::string text; std::string json; };
  const Case cases[] = {
      {Status{.definition = unit.native(), .executable = "/usr/bin/env", .pid = 4242, .installed = true,
              .current = true, .running = true},
       false,
       "Background service (profile work): running, pid 4242\n  systemd user unit: "
       "~/.config/systemd/user/zevaved-host-work.service\n  runs: /usr/bin/env\n",
       R"({"current":true,"definition":"~/.config/systemd/user/zevaved-host-work.service","detail":null,)"
       R"("executable":"/usr/bin/env","executablePresent":true,"hostRunning":false,"installed":true,)"
       R"("label":"zevaved-host-work.service","manager":"systemd user unit","owner":{"channel":"homebrew",)"
       R"("executable":"~/bin/zevaved","recordedBy":"0.1.1","service":"s"},"pid":4242,"profile":"work","running":true})"},
      {Status{.definition = unit.native(), .executable = (home / "gone").native(), .detail = "the last run failed",
              .installed = true},
       true,
       "Background service (profile work): installed; a host started another way is running\n  systemd user unit: "
       "~/.config/systemd/user/zevaved-host-work.service\n  runs: ~/gone (missing: run `zevaved service install` to "
       "repair)\n  definition is from another version: run `zevaved service install` to update it\n"
       "  the last run failed\n",
       R"({"current":false,"definition":"~/.config/systemd/user/zevaved-host-work.service",)"
       R"("detail":"the last run failed","executable":"~/gone","executablePresent":false,"hostRunning":true,)"
       R"("installed":true,"label":"zevaved-host-work.service","manager":"systemd user unit","owner":{"channel":)"
       R"("homebrew","executable":"~/bin/zevaved","recordedBy":"0.1.1","service":"s"},"pid":null,"profile":"work",)"
       R"("running":false})"},
      {Status{.definition = unit.native(), .installed = true, .current = true}, false,
       "Background service (profile work): installed, not running\n  systemd user unit: "
       "~/.config/systemd/user/zevaved-host-work.service\n",
       ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_text(context, manager, work, c.status, c.host), c.text);
    if (!c.json.empty()) {
      EXPECT_EQ(json::write(status_json(context, manager, work, c.status, c.host)), c.json);
    }
  }
  std::ofstream(home / "state" / owner::FILE_NAME) << "{";  // a damaged record shows as none
  EXPECT_TRUE(status_json(context, manager, work, Status{}, false).find("owner")->is_null());
}

TEST(ServiceStatus, HostRunningTestsTheLeaseWithoutCreatingIt) {
  testing::Scratch scratch;
  EXPECT_FALSE(host_running(scratch.path));
  EXPECT_FALSE(fs::exists(scratch.path / "host.lock"));
  const fs::path lock = scratch.path / "host.lock";
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(host_running(scratch.path));
  // flock locks belong to the open file: another open of the same file is
  // refused like another process.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(host_running(scratch.path));
  ::close(fd);
  EXPECT_FALSE(host_running(scratch.path));
}

// Whatever was put in the lock's place, the check answers at once: a pipe
// there held doctor and every service action for good.
TEST(ServiceStatus, HostRunningNeverWaitsOnALockThatIsNoRegularFile) {
  testing::Scratch scratch;
  const fs::path lock = scratch.path / "host.lock";
  for (const auto& kind : zevaved_testsupport::outside_kinds(1000)) {
    SCOPED_TRACE(kind.name);
    kind.plant(lock);
    auto running = zevaved_testsupport::unless_held_by(lock, [&] { return host_running(scratch.path); });
    ASSERT_TRUE(running) << "the check waited on the lock";
    EXPECT_FALSE(*running);
    zevaved_testsupport::unplant(lock);
  }
}

TEST(ServiceStatus, ProgramsCompareByTheirRealPaths) {
  testing::Scratch scratch;
  fs::create_symlink("/usr/bin/env", scratch.path / "link");
  EXPECT_TRUE(same_program(Platform::Linux, scratch.path / "link", "/usr/bin/env"));
  EXPECT_FALSE(same_program(Platform::Linux, "/nowhere/A", "/nowhere/a"));
  EXPECT_TRUE(same_program(Platform::Windows, "\\\\?\\\\\\?\\C:\\Tools\\ZEVAVED.exe", "c:\\tools\\zevaved.exe"));
  struct Case { const char* path; const char* key; };
  const Case cases[] = {
      {"\\\\?\\C:\\Users\\Ann\\Zevaved.EXE", "c:\\users\\ann\\zevaved.exe"},
      {"C:/Users/ÄNN/bin//", "c:\\users\\änn\\bin"},
      {"\\\\?\\\\\\?\\D:\\", "d:"},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_path_key(c.path), c.key) << c.path;
}

}  // namespace
}  // namespace zevaved_lifecycle::service

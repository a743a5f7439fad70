#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "test_support.h"
#include "zevaved_host/io.h"
#include "zevaved_host/legacy.h"

namespace zevaved_host::legacy {
namespace {

namespace fs = std::filesystem;

class LegacyGate : public testing::Sandbox {
 protected:
  // Creates the file and returns a descriptor that holds `lock` on it.
  Fd lock_file(const fs::path& path, int lock) {
    fs::create_directories(path.parent_path());
    testing::write_file(path, "");
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(::flock(fd.get(), lock | LOCK_NB), 0);
    return fd;
  }
  fs::path app_support() { return home / "Library/Application Support"; }
};

TEST_F(LegacyGate, PassesWithoutLockFiles) { EXPECT_TRUE(refuse_if_running(home)); }

TEST_F(LegacyGate, AnExclusiveLockRefusesUntilReleased) {
  for (const char* relative : {"Ruroz/.identity-lock", "Ruroz/Personal Sync/engine.lock", "Virovur/.identity-lock",
                               "Virovur/Personal Sync/engine.lock"}) {
    Fd held = lock_file(app_support() / relative, LOCK_EX);
    auto refused = refuse_if_running(home);
    ASSERT_FALSE(refused) << relative;
    EXPECT_EQ(refused.error().code, "legacy_app_running");
    EXPECT_EQ(refused.error().message,
              "An older version of the zevaved app is using this library. Quit it, then try again.");
    EXPECT_TRUE(refused.error().retryable);
    EXPECT_EQ(refused.error().source, "host");
    held.reset();
    EXPECT_TRUE(refuse_if_running(home)) << relative;
  }
}

TEST_F(LegacyGate, SharedLocksLinksAndOtherHomesDoNotRefuse) {
  Fd shared_lock = lock_file(app_support() / "Ruroz/.identity-lock", LOCK_SH);
  EXPECT_TRUE(refuse_if_running(home));

  // A link to a locked file is not the application's lock.
  Fd held = lock_file(root / "elsewhere.lock", LOCK_EX);
  fs::create_directories(app_support() / "Virovur");
  fs::create_symlink(root / "elsewhere.lock", app_support() / "Virovur/.identity-lock");
  EXPECT_TRUE(refuse_if_running(home));

  // The gate looks under the library home it is given, not under HOME.
  Fd other = lock_file(root / "library/Library/Application Support/Ruroz/.identity-lock", LOCK_EX);
  EXPECT_TRUE(refuse_if_running(home));
  EXPECT_FALSE(refuse_if_running(root / "library"));
}

}  // namespace
}  // namespace zevaved_host::legacy

// The folder lock: one holder at a time across open descriptions (another
// process's as much as this one's), nothing written to hold it, and the
// folder locked is always the one the path names.
#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "fixture.h"
#include "zevaved_platform/folder_lock.h"

namespace zvtest {
namespace {

using namespace std::chrono_literals;
using zevaved_platform::FolderLock;

// Whether another open of the folder could take its lock now.
bool free_to_take(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(FolderLock, OneHolderAtATimeAndNothingWritten) {
  TempDir t;
  fs::create_directory(t / "skill");
  {
    auto first = FolderLock::take(t / "skill", 0ms);
    ASSERT_TRUE(first && *first);
    EXPECT_FALSE(free_to_take(t / "skill"));
    // A second take waits out its time and comes back without the lock.
    const auto started = std::chrono::steady_clock::now();
    auto second = FolderLock::take(t / "skill", 100ms);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
    // Moved, the lock stays held until its last owner goes.
    FolderLock moved = std::move(**first);
    first->reset();
    EXPECT_FALSE(free_to_take(t / "skill"));
  }
  EXPECT_TRUE(free_to_take(t / "skill"));
  EXPECT_TRUE(fs::is_empty(t / "skill"));
}

TEST(FolderLock, AFolderThatWentOrIsALinkIsAnError) {
  TempDir t;
  fs::create_directory(t / "real");
  fs::create_directory_symlink(t / "real", t / "link");
  for (const auto& [name, errors] : {std::pair{"none", std::vector{ENOENT}}, std::pair{"link", std::vector{ELOOP, ENOTDIR}}}) {
    auto taken = FolderLock::take(t / name, 0ms);
    ASSERT_FALSE(taken) << name;
    EXPECT_EQ(taken.error().operation(), "lock") << name;
    EXPECT_NE(std::find(errors.begin(), errors.end(), taken.error().os_error().value_or(0)), errors.end())
        << name << ": " << taken.error().text();
  }
  EXPECT_TRUE(free_to_take(t / "real"));
}

// A folder renamed away and replaced while a take waits: the take locks the
// folder now at the path, which other writers reach, not the one it opened.
TEST(FolderLock, AFolderReplacedWhileWaitingIsLockedAtThePath) {
  TempDir t;
  fs::create_directory(t / "skill");
  auto held = FolderLock::take(t / "skill", 0ms);
  ASSERT_TRUE(held && *held);
  auto waiting = std::async(std::launch::async, [&] { return FolderLock::take(t / "skill", 5s); });
  std::this_thread::sleep_for(50ms);
  // Swapped in one step, as the path must never name nothing while the take
  // retries: a folder missing at the path is an error of its own.
  fs::create_directory(t / "replacement");
  ASSERT_EQ(::renameat2(AT_FDCWD, (t / "replacement").c_str(), AT_FDCWD, (t / "skill").c_str(), RENAME_EXCHANGE), 0)
      << std::strerror(errno);
  fs::rename(t / "replacement", t / "aside");
  std::this_thread::sleep_for(50ms);
  held->reset();
  auto taken = waiting.get();
  ASSERT_TRUE(taken && *taken);
  EXPECT_FALSE(free_to_take(t / "skill"));
  EXPECT_TRUE(free_to_take(t / "aside"));
}

}  // namespace
}  // namespace zvtest

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "support.h"
#include "zevaved_lifecycle/service.h"
#include "zevaved_platform/fault.h"

namespace zevaved_lifecycle::service {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteIfChanged, WritesOnlyChangedBytesIntoPlaceAndLeavesNoTemporary) {
  testing::Scratch scratch;
  const fs::path unit = scratch.path / "a/b/zevaved-host.service";
  auto first = write_if_changed(unit, "one\n");
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  EXPECT_EQ(read(unit), "one\n");

  // Identical bytes leave the file alone, modification time included.
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, unit.c_str(), old_times, 0), 0);
  auto same = write_if_changed(unit, "one\n");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  struct stat st{};
  ASSERT_EQ(::stat(unit.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);

  auto changed = write_if_changed(unit, "two\n");
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(read(unit), "two\n");
  EXPECT_EQ(names(unit.parent_path()), std::vector<std::string>{"zevaved-host.service"});

  // A link planted at the path is replaced, never written through.
  const fs::path outside = scratch.path / "outside";
  std::ofstream(outside) << "two\n";
  const fs::path linked = scratch.path / "a/linked.plist";
  fs::create_symlink(outside, linked);
  auto through = write_if_changed(linked, "two\n");
  ASSERT_TRUE(through);
  EXPECT_TRUE(*through);
  EXPECT_FALSE(fs::is_symlink(linked));
  EXPECT_EQ(read(outside), "two\n");
  // A stale temporary of the old fixed name is neither used nor followed.
  fs::create_symlink(outside, scratch.path / "a/.owner.json.tmp");
  ASSERT_TRUE(write_if_changed(scratch.path / "a/owner.json", "{}\n"));
  EXPECT_EQ(read(outside), "two\n");
}

TEST(WriteIfChanged, EachFailureNamesItsStep) {
  testing::Scratch scratch;
  std::ofstream(scratch.path / "file") << "x";
  fs::create_directories(scratch.path / "dir/sub");
  struct Case { fs::path path; std::string message; };
  const Case cases[] = {
      {"unit.service", "definition path has no parent"},
      {scratch.path / "file/unit.service", "create " + (scratch.path / "file").native() + ": Not a directory"},
      {scratch.path / "dir", "replace " + (scratch.path / "dir").native() + ": Is a directory"},
  };
  for (const auto& c : cases) {
    auto written = write_if_changed(c.path, "content");
    ASSERT_FALSE(written) << c.path;
    EXPECT_EQ(written.error().kind(), zevaved_core::ErrorKind::Internal);
    EXPECT_EQ(written.error().message(), c.message);
  }
  EXPECT_EQ(names(scratch.path / "dir"), std::vector<std::string>{"sub"});  // the failed temporary is gone
}

TEST(WriteIfChanged, TwoWritersAlwaysLeaveOneWholeContent) {
  testing::Scratch scratch;
  const fs::path unit = scratch.path / "zevaved-host.service";
  const std::string a(64 * 1024, 'a'), b(96 * 1024, 'b');
  ASSERT_TRUE(write_if_changed(unit, a));
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!done) {
      const std::string seen = read(unit);
      if (seen != a && seen != b) ++mixed;
    }
  });
  auto writer = [&](const std::string& mine, const std::string& other) {
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(write_if_changed(unit, i % 2 ? mine : other));
    }
  };
  std::thread one(writer, a, b), two(writer, b, a);
  one.join();
  two.join();
  done = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
  const std::string last = read(unit);
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(names(scratch.path), std::vector<std::string>{"zevaved-host.service"});
}

TEST(WriteIfChanged, KilledBeforeTheRenameTheOldFileStays) {
  testing::Scratch scratch;
  const fs::path unit = scratch.path / "zevaved-host.service";
  ASSERT_TRUE(write_if_changed(unit, "old\n"));
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    zevaved_platform::fault::on_crash_point([](std::string_view name) {
      if (name == REPLACE_KILL_POINT) ::kill(::getpid(), SIGKILL);
    });
    (void)write_if_changed(unit, "new\n");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(read(unit), "old\n");
}

TEST(RemoveIfPresent, SaysWhetherAFileWasThere) {
  testing::Scratch scratch;
  const fs::path unit = scratch.path / "u";
  std::ofstream(unit) << "x";
  EXPECT_EQ(remove_if_present(unit), true);
  EXPECT_EQ(remove_if_present(unit), false);
  fs::create_directories(scratch.path / "d/inner");
  auto folder = remove_if_present(scratch.path / "d");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "remove " + (scratch.path / "d").native() + ": Is a directory");
}

}  // namespace
}  // namespace zevaved_lifecycle::service

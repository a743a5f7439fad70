// Changes made through a Root, their refusals and their failing system calls.
#include <sys/stat.h>

#include <functional>

#include "fixture.h"

using namespace zvtest;
using zevaved_platform::Error;
using zevaved_platform::RenameMode;
using zevaved_platform::Root;
namespace fault = zevaved_platform::fault;

class RootChange : public ::testing::Test {
 protected:
  TempDir t;
  Root root = open_root(t.path());
  fault::Scope faults;
};

TEST_F(RootChange, DirectoriesAreCreatedAndRemoved) {
  EXPECT_EQ(outcome(root.create_dir("d")), "ok");
  EXPECT_TRUE(fs::is_directory(t / "d"));
  EXPECT_EQ(outcome(root.create_dir("d")), "create directory d: File exists (os error 17)");
  EXPECT_EQ(outcome(root.create_dir("d/e")), "ok");
  EXPECT_EQ(outcome(root.remove_dir("d")), "remove directory d: Directory not empty (os error 39)");
  EXPECT_EQ(outcome(root.remove_dir("d/e")), "ok");
  fs::create_directory_symlink(t / "d", t / "l");
  EXPECT_EQ(outcome(root.create_dir("l")), "create directory l: File exists (os error 17)");
  EXPECT_EQ(outcome(root.remove_dir("l")), "remove directory l: Not a directory (os error 20)");
  EXPECT_TRUE(fs::is_directory(t / "d"));
}

TEST_F(RootChange, WriteFileCreatesWithItsOwnModeAndNeverOverwrites) {
  mode_t old = ::umask(077);
  auto tool = root.write_file("tool", "#!/bin/sh\n", true);
  auto doc = root.write_file("doc", "text", false);
  ::umask(old);
  ASSERT_EQ(outcome(tool), "ok");
  ASSERT_EQ(outcome(doc), "ok");
  EXPECT_EQ(mode_of(t / "tool"), 0755u);
  EXPECT_EQ(mode_of(t / "doc"), 0644u);
  EXPECT_EQ(read(t / "doc"), "text");
  EXPECT_EQ(outcome(root.write_file("empty", "", false)), "ok");
  EXPECT_EQ(fs::file_size(t / "empty"), 0u);

  fs::create_directory(t / "dir");
  fs::create_symlink(t / "doc", t / "link");
  for (const char* existing : {"doc", "dir", "link"})
    EXPECT_EQ(outcome(root.write_file(existing, "new", false)),
              std::string("create ") + existing + ": File exists (os error 17)");
  EXPECT_EQ(read(t / "doc"), "text");
}

TEST_F(RootChange, WriteFailuresNameTheirStep) {
  struct Case {
    fault::Point point;
    int error;
    std::string text;
  };
  const Case cases[] = {
      {fault::Point::Open, EACCES, "create f: Permission denied (os error 13)"},
      {fault::Point::Chmod, EPERM, "chmod f: Operation not permitted (os error 1)"},
      {fault::Point::Write, ENOSPC, "write f: No space left on device (os error 28)"},
      {fault::Point::Write, 0, "write f: failed to write whole buffer"},
      {fault::Point::Fsync, EIO, "flush f: Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    fault::reset();
    // The parent walk opens the root first; the file's own open comes next.
    fault::inject(c.point, c.error, c.point == fault::Point::Open ? 1 : 0);
    EXPECT_EQ(outcome(root.write_file("f", "bytes", false)), c.text);
    fs::remove(t / "f");
  }
}

// A batch lands below its folder, subfolders included, each file with its
// own mode; the identities are the files' own, in the order given. A file
// whose flush fails is named, and an existing entry is never overwritten.
TEST_F(RootChange, WriteFilesWritesABatchAndReportsIdentities) {
  fs::create_directories(t / "new/scripts/deep");
  const zevaved_platform::NewFile files[] = {
      {"b.md", "bee", false}, {"scripts/run.sh", "#!/bin/sh\n", true}, {"scripts/deep/x", "", false}};
  int written = 0;
  std::vector<std::string> seen_while_flushing;
  std::vector<zevaved_platform::NodeId> ids;
  ASSERT_EQ(
      outcome(root.write_files(
          "new", files, [&] { ++written; }, &ids,
          [&] { seen_while_flushing.push_back(std::to_string(written) + " " + read(t / "new/scripts/run.sh")); })),
      "ok");
  EXPECT_EQ(written, 3);
  // Once, with every file written.
  EXPECT_EQ(seen_while_flushing, std::vector<std::string>{"3 #!/bin/sh\n"});
  EXPECT_EQ(read(t / "new/b.md"), "bee");
  EXPECT_EQ(mode_of(t / "new/scripts/run.sh"), 0755u);
  EXPECT_EQ(mode_of(t / "new/scripts/deep/x"), 0644u);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[1], root.child_identity("new/scripts/run.sh")->value());

  EXPECT_EQ(outcome(root.write_files("new", std::span(files, 1))), "create new/b.md: File exists (os error 17)");
  EXPECT_EQ(read(t / "new/b.md"), "bee");

  // The flushes run side by side; the first file in the list that failed is
  // named, also when other work ran while they waited.
  const zevaved_platform::NewFile two[] = {{"1", "one", false}, {"2", "two", false}};
  for (const bool overlapped : {false, true}) {
    SCOPED_TRACE(overlapped ? "with work while flushing" : "alone");
    fs::remove_all(t / "again");
    fs::create_directory(t / "again");
    fault::inject(fault::Point::Fsync, EIO, 0, 2);
    int ran = 0;
    const std::function<void()> work = [&] { ++ran; };
    EXPECT_EQ(outcome(root.write_files("again", two, {}, nullptr, overlapped ? work : std::function<void()>{})),
              "flush again/1: Input/output error (os error 5)");
    EXPECT_EQ(ran, overlapped ? 1 : 0);
  }
}

TEST_F(RootChange, ReplaceFileTakesTheTargetsPlaceOrRefuses) {
  write(t / "new1", "one");
  EXPECT_EQ(outcome(root.replace_file("new1", "target")), "ok");  // a missing target is created
  EXPECT_EQ(read(t / "target"), "one");
  write(t / "new2", "two");
  EXPECT_EQ(outcome(root.replace_file("new2", "target")), "ok");
  EXPECT_EQ(read(t / "target"), "two");
  EXPECT_FALSE(fs::exists(t / "new2"));

  write(t / "new3", "three");
  fs::create_directory(t / "dir");
  fs::create_symlink(t / "target", t / "link");
  EXPECT_EQ(outcome(root.replace_file("new3", "dir")), "unsafe filesystem state: dir is not a regular file");
  EXPECT_EQ(outcome(root.replace_file("new3", "link")), "unsafe filesystem state: link is not a regular file");
  EXPECT_EQ(outcome(root.replace_file("link", "target")), "unsafe filesystem state: link is a link");
  EXPECT_EQ(outcome(root.replace_file("dir", "target")), "unsafe filesystem state: dir is not a regular file");
  fault::inject(fault::Point::Replace, EXDEV);
  EXPECT_EQ(outcome(root.replace_file("new3", "target")),
            "replace new3 -> target: Invalid cross-device link (os error 18)");
  EXPECT_EQ(read(t / "target"), "two");
}

TEST_F(RootChange, RenameRefusesToReplaceAndExchangesAtomically) {
  write(t / "a", "A");
  write(t / "b", "B");
  EXPECT_EQ(outcome(root.rename("a", "b", RenameMode::NoReplace)), "rename a -> b: File exists (os error 17)");
  EXPECT_EQ(outcome(root.rename("a", "c", RenameMode::NoReplace)), "ok");
  EXPECT_EQ(outcome(root.rename("c", "b", RenameMode::Exchange)), "ok");
  EXPECT_EQ(read(t / "b"), "A");
  EXPECT_EQ(read(t / "c"), "B");
  EXPECT_EQ(outcome(root.rename("c", "zz", RenameMode::Exchange)),
            "rename c -> zz: No such file or directory (os error 2)");

  // A volume that cannot do the rename says so; the caller picks another way.
  struct Case {
    RenameMode mode;
    fault::Point point;
    int error;
    std::string text;
  };
  const Case cases[] = {
      {RenameMode::Exchange, fault::Point::RenameExchange, EINVAL,
       "unsupported: Exchange rename on this filesystem (b -> c): Invalid argument (os error 22)"},
      {RenameMode::NoReplace, fault::Point::RenameNoReplace, ENOSYS,
       "unsupported: NoReplace rename on this filesystem (b -> d): Function not implemented (os error 38)"},
      {RenameMode::Exchange, fault::Point::RenameExchange, ENOTSUP,
       "unsupported: Exchange rename on this filesystem (b -> c): Operation not supported (os error 95)"},
      {RenameMode::Exchange, fault::Point::RenameExchange, EBUSY, "rename b -> c is in use: Device or resource busy (os error 16)"},
  };
  for (const auto& c : cases) {
    fault::reset();
    fault::inject(c.point, c.error);
    auto r = root.rename("b", c.mode == RenameMode::Exchange ? "c" : "d", c.mode);
    EXPECT_EQ(outcome(r), c.text);
  }
  EXPECT_EQ(read(t / "b"), "A");
}

TEST_F(RootChange, MoveToAnotherRootNeverReplacesAndNamesBothPaths) {
  TempDir other;
  Root dest = open_root(other.path());
  fs::create_directory(t / "skill");
  write(t / "skill/SKILL.md", "x");
  EXPECT_EQ(outcome(root.move_to("skill", dest, "skill")), "ok");
  EXPECT_EQ(read(other / "skill/SKILL.md"), "x");
  fs::create_directory(t / "skill");
  EXPECT_EQ(outcome(dest.move_to("skill", root, "skill")),
            "move " + (other / "skill").string() + " -> " + (t / "skill").string() + ": File exists (os error 17)");

  fault::inject(fault::Point::RenameNoReplace, EXDEV);
  EXPECT_EQ(outcome(dest.move_to("skill", root, "moved")),
            (other / "skill").string() + " -> " + (t / "moved").string() + " are on different volumes");
  EXPECT_TRUE(fs::exists(other / "skill/SKILL.md"));
}

TEST_F(RootChange, MoveAcrossRealVolumesIsCrossVolume) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  TempDir shm("/dev/shm");
  Root there = open_root(shm.path());
  if (there.identity().device == root.identity().device) GTEST_SKIP() << "same volume";
  write(t / "f", "x");
  auto r = root.move_to("f", there, "f");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::CrossVolume);
  EXPECT_TRUE(fs::exists(t / "f"));
}

TEST_F(RootChange, RemoveFileRemovesLinksNotTargets) {
  write(t / "target", "keep");
  fs::create_symlink(t / "target", t / "link");
  fs::create_directory(t / "dir");
  EXPECT_EQ(outcome(root.remove_file("link")), "ok");
  EXPECT_EQ(read(t / "target"), "keep");
  EXPECT_EQ(outcome(root.remove_file("dir")), "remove dir: Is a directory (os error 21)");
  EXPECT_EQ(outcome(root.remove_file("gone")), "remove gone: No such file or directory (os error 2)");
  fault::inject(fault::Point::Unlink, EBUSY);
  auto busy = root.remove_file("target");
  EXPECT_EQ(busy.error().kind(), Error::Kind::InUse);
  EXPECT_EQ(outcome(busy), "remove target is in use: Device or resource busy (os error 16)");
}

TEST_F(RootChange, RemoveTreeRemovesDeepTreesAndOnlyLinksThemselves) {
  for (int i = 0; i < 5; ++i) write(t / ("tree/a/b/c/f" + std::to_string(i)), "x");
  // A write's temporary, which every other walk passes over, goes too.
  write(t / "tree/a/.zevaved-0f8fad5b-d9cb-469f-a165-70867728950e.tmp", "unsaved");
  fs::create_directories(t / "tree/empty/deeper");
  fs::create_directories(t / "outside");
  write(t / "outside/keep", "keep");
  fs::create_directory_symlink(t / "outside", t / "tree/a/escape");
  fs::create_directory_symlink(t / "outside", t / "dirlink");
  EXPECT_EQ(outcome(root.remove_tree("tree")), "ok");
  EXPECT_FALSE(fs::exists(t / "tree"));
  EXPECT_EQ(outcome(root.remove_tree("dirlink")), "ok");
  EXPECT_FALSE(fs::is_symlink(t / "dirlink"));
  EXPECT_EQ(read(t / "outside/keep"), "keep");

  EXPECT_EQ(outcome(root.remove_tree("missing")), "ok");
  EXPECT_EQ(outcome(root.remove_tree("missing/deeper")), "ok");
  EXPECT_EQ(outcome(root.remove_tree("")), "unsafe filesystem state: refusing to remove the root");
  write(t / "file", "x");
  EXPECT_EQ(outcome(root.remove_tree("file")),
            "remove " + (t / "file").string() + ": Not a directory (os error 20)");
  fs::create_directories(t / "d/e");
  fault::inject(fault::Point::Unlink, EACCES);
  EXPECT_EQ(outcome(root.remove_tree("d")), "remove " + (t / "d").string() + ": Permission denied (os error 13)");
  EXPECT_TRUE(fs::exists(t / "d"));
}

TEST_F(RootChange, RemoveTreeNamesItsTargetWhenItsParentCannotBeReached) {
  fs::create_directories(t / "d/e/f");
  // The second open is the folder "d" on the way to the target's parent.
  fault::inject(fault::Point::Open, EACCES, 1);
  EXPECT_EQ(outcome(root.remove_tree("d/e/f")),
            "remove " + (t / "d/e/f").string() + ": Permission denied (os error 13)");
  EXPECT_TRUE(fs::exists(t / "d/e/f"));
  // Not there, or a link on the way, keep their own outcomes.
  EXPECT_EQ(outcome(root.remove_tree("x/e/f")), "ok");
  fs::create_directory_symlink(t / "d", t / "l");
  EXPECT_EQ(outcome(root.remove_tree("l/e/f")), "unsafe filesystem state: l is a link or not a directory");
  EXPECT_TRUE(fs::exists(t / "d/e/f"));
}

TEST_F(RootChange, RemoveTreeNeverFollowsALinkOnTheWay) {
  TempDir outside;
  write(outside / "victim/data", "precious");
  fs::create_directory_symlink(outside.path(), t / "hop");
  auto before = snapshot(outside.path());
  EXPECT_EQ(outcome(root.remove_tree("hop/victim")), "unsafe filesystem state: hop is a link or not a directory");
  EXPECT_EQ(snapshot(outside.path()), before);
}

TEST_F(RootChange, RemoveTreePassesOverEntriesThatVanish) {
  fs::create_directories(t / "tree/sub");
  write(t / "tree/sub/f", "x");
  // The first stat inside the tree meets an entry another program removed.
  fault::inject(fault::Point::Stat, ENOENT, 1);
  EXPECT_EQ(outcome(root.remove_tree("tree")), "remove " + (t / "tree").string() + ": Directory not empty (os error 39)");
  fault::reset();
  EXPECT_EQ(outcome(root.remove_tree("tree")), "ok");
}

TEST_F(RootChange, SetExecutableReplacesTheWholeModeAndSyncDirFlushes) {
  write(t / "f", "x");
  fs::permissions(t / "f", fs::perms(0700));
  EXPECT_EQ(outcome(root.set_executable("f", false)), "ok");
  EXPECT_EQ(mode_of(t / "f"), 0644u);
  EXPECT_EQ(outcome(root.set_executable("f", true)), "ok");
  EXPECT_EQ(mode_of(t / "f"), 0755u);
  fs::create_symlink(t / "f", t / "l");
  EXPECT_EQ(outcome(root.set_executable("l", false)), "unsafe filesystem state: l is a link");
  EXPECT_EQ(mode_of(t / "f"), 0755u);
  fault::inject(fault::Point::Fsync, EIO);
  EXPECT_EQ(outcome(root.set_executable("f", true)), "flush f: Input/output error (os error 5)");

  fs::create_directory(t / "d");
  EXPECT_EQ(outcome(root.sync_dir("")), "ok");
  EXPECT_EQ(outcome(root.sync_dir("d")), "ok");
  fault::inject(fault::Point::Fsync, EIO);
  EXPECT_EQ(outcome(root.sync_dir("d")), "flush directory d: Input/output error (os error 5)");
  EXPECT_EQ(outcome(root.sync_dir("f")), "unsafe filesystem state: f is a link or not a directory");
}

TEST_F(RootChange, GuardedReadHonoursItsLimitAndRefusesWhatIsNotAPlainFile) {
  write(t / "ten", "0123456789", true);
  auto ok = root.read_file("ten", 10);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->bytes, "0123456789");
  EXPECT_TRUE(ok->executable);
  EXPECT_EQ(ok->identity, root.child_identity("ten").value());
  EXPECT_EQ(outcome(root.read_file("ten", 9)), "unsupported: ten exceeds its size limit");

  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0644), 0);
  EXPECT_EQ(outcome(root.read_file("fifo", 100)), "unsafe filesystem state: fifo is not a regular file");
  fs::create_symlink(t / "ten", t / "link");
  EXPECT_EQ(outcome(root.read_file("link", 100)), "unsafe filesystem state: link is a link");
  EXPECT_EQ(outcome(root.read_file("none", 100)), "open none: No such file or directory (os error 2)");
  fs::create_hard_link(t / "ten", t / "twin");
  EXPECT_EQ(outcome(root.read_file("twin", 100)), "ok");  // other hard links only matter to scans
  fault::inject(fault::Point::Read, EIO);
  EXPECT_EQ(outcome(root.read_file("ten", 100)), "read ten: Input/output error (os error 5)");
}

TEST_F(RootChange, GuardedReadNoticesAFileThatGrowsWhileRead) {
  write(t / "log", "start");
  fault::on(fault::Point::AfterRead, [&] {
    std::ofstream(t / "log", std::ios::app) << "more";
  });
  EXPECT_EQ(outcome(root.read_file("log", 100)), "unsafe filesystem state: log changed while it was read");
  fault::reset();
  EXPECT_EQ(root.read_file("log", 100)->bytes, "startmore");
  EXPECT_TRUE(root.holders(std::vector<std::string>{"log"}).empty());
}

// Whole-tree operations on very deep trees: each folder is entered once,
// relative to its parent, so the work grows with the number of folders and
// not with their square; links anywhere in the chain are still refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"

using namespace zvtest;
using zevaved_platform::Root;
namespace fault = zevaved_platform::fault;

namespace {

constexpr int kDepth = 5'000;

// Makes `depth` nested folders named "d" below `top`, entering each one
// relative to its parent (the path grows past what path lookups take), and
// writes `leaf` into the deepest.
void make_chain(const fs::path& top, int depth, const std::string& leaf) {
  fs::create_directories(top);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  int file = ::openat(fd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, "leaf\n", 5), 5);
  ::close(file);
  ::close(fd);
}

std::string chain(const std::string& top, int depth) {
  std::string out = top;
  for (int i = 0; i < depth; ++i) out += "/d";
  return out;
}

class DeepTree : public ::testing::Test {
 protected:
  void SetUp() override { fault::on(fault::Point::Open, [this] { ++opens; }); }
  // The fixture's own cleanup goes by path and cannot reach that deep.
  void TearDown() override {
    fault::reset();
    for (const char* name : {"deep", "copy", "moved"}) EXPECT_EQ(outcome(root.remove_tree(name)), "ok") << name;
  }
  // Opens made by one operation.
  template <class F>
  unsigned long counted(F f) {
    opens = 0;
    f();
    return opens;
  }

  TempDir t;
  Root root = open_root(t.path());
  fault::Scope faults;
  unsigned long opens = 0;
  // Entering a folder, its listing and, past the held depth, reaching the
  // parent again: a few opens per folder, whatever the depth.
  const unsigned long bound = 4ul * kDepth + 100;
};

TEST_F(DeepTree, EveryWalkEntersEachFolderOnce) {
  make_chain(t / "deep", kDepth, "leaf.txt");
  write(t / "deep/SKILL.md", "# deep\n");

  std::size_t entries = 0;
  EXPECT_LE(counted([&] { entries = root.walk("deep").value().size(); }), bound);
  EXPECT_EQ(entries, kDepth + 2u);

  std::string digest;
  EXPECT_LE(counted([&] {
              auto fp = root.fingerprint("deep").value();
              digest = fp->digest;
              EXPECT_EQ(fp->files, 2u);
            }),
            bound);

  // A bundle has at most 2,048 folders: the walk stops where it meets the
  // one past that.
  std::string refusal;
  EXPECT_LE(counted([&] { refusal = outcome(root.read_bundle_reporting("deep")); }), bound);
  EXPECT_EQ(refusal, "unsupported: too many directories");

  EXPECT_LE(counted([&] { EXPECT_EQ(outcome(root.copy_tree("deep", root, "copy", zevaved_platform::CopyOthers::Refuse)), "ok"); }),
            2 * bound);
  EXPECT_EQ(root.fingerprint("copy").value()->digest, digest);

  EXPECT_LE(counted([&] { EXPECT_EQ(outcome(root.remove_tree("deep")), "ok"); }), bound);
  EXPECT_FALSE(fs::exists(t / "deep"));
}

TEST_F(DeepTree, ALinkPlantedMidChainIsRefusedAndNeverFollowed) {
  make_chain(t / "deep", kDepth, "leaf.txt");
  write(t / "outside/keep", "keep");
  // Halfway down, a folder becomes a link to a folder outside the tree.
  const std::string mid = chain("deep", kDepth / 2);
  {
    int fd = ::open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < kDepth / 2; ++i) {
      int next = ::openat(fd, i == 0 ? "deep" : "d", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::renameat(fd, "d", fd, "real"), 0);
    ASSERT_EQ(::symlinkat((t / "outside").c_str(), fd, "d"), 0);
    ::close(fd);
  }
  // A walk names the entry from the walked folder, a fingerprint from the
  // root. (Compared as booleans: the texts are long.)
  const std::string special = " is a link, reparse point or special file";
  EXPECT_TRUE(outcome(root.walk("deep")) == "unsafe filesystem state: " + mid.substr(5) + special);
  EXPECT_TRUE(outcome(root.fingerprint("deep")) == "unsafe filesystem state: " + mid + special);
  EXPECT_EQ(outcome(root.copy_tree("deep", root, "copy", zevaved_platform::CopyOthers::Refuse)),
            "unsafe filesystem state: a symbolic link in the copied folder");
  EXPECT_EQ(outcome(root.remove_tree("deep")), "ok");
  EXPECT_EQ(read(t / "outside/keep"), "keep");
}

TEST_F(DeepTree, AFolderMovedOutFromUnderTheWalkIsNoticed) {
  // Past the held depth the walk comes back up through "..": a folder moved
  // elsewhere meanwhile has another parent there, and the walk must not
  // carry on in it.
  make_chain(t / "deep", 400, "leaf.txt");
  unsigned listed = 0;
  fault::on(fault::Point::AfterList, [&] {
    if (++listed == 350) fs::rename(t / chain("deep", 300), t / "moved");
  });
  auto walked = root.walk("deep");
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().text(), "unsafe filesystem state: " + chain("deep", 299) + " was replaced or moved");
}

}  // namespace

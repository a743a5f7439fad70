// Opening a Root, revalidating it, its volume verdict and the lookups.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "fixture.h"
#include "unix/volume.h"
#include "unix/walk.h"
#include "zevaved_contracts/json_reader.h"

using namespace zvtest;
using zevaved_platform::Error;
using zevaved_platform::Kind;
using zevaved_platform::Root;

TEST(RootOpen, ResolvesLinksOnceAndHoldsTheCanonicalPath) {
  TempDir t;
  fs::create_directories(t / "real/dir");
  fs::create_directory_symlink(t / "real", t / "via");
  auto root = Root::open(t / "via/dir");
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_EQ(root->path(), t / "real/dir");
  EXPECT_EQ(root->child_identity("").value(), root->identity());

  auto missing = Root::open(t / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "resolve " + (t / "nope").string() + ": No such file or directory (os error 2)");

  write(t / "file", "x");
  EXPECT_EQ(outcome(Root::open(t / "file")),
            "unsafe filesystem state: " + (t / "file").string() + " contains a link or non-directory");
}

TEST(RootOpen, RevalidateNoticesAReplacedFolderAndAcceptsItsReturn) {
  TempDir t;
  fs::create_directory(t / "lib");
  Root root = open_root(t / "lib");
  EXPECT_EQ(outcome(root.revalidate()), "ok");
  fs::rename(t / "lib", t / "moved");
  fs::create_directory(t / "lib");
  EXPECT_EQ(outcome(root.revalidate()), "unsafe filesystem state: " + (t / "lib").string() + " was replaced or moved");
  fs::remove(t / "lib");
  EXPECT_EQ(outcome(root.revalidate()),
            "open " + (t / "lib").string() + ": No such file or directory (os error 2)");
  fs::rename(t / "moved", t / "lib");
  EXPECT_EQ(outcome(root.revalidate()), "ok");
}

TEST(RootPaths, InvalidRelativePathsAreRefusedEverywhere) {
  TempDir t;
  Root root = open_root(t.path());
  for (std::string rel : std::vector<std::string>{"/a", "a/", "a//b", ".", "..", "a/../b", "a/./b", "a:b", "a\\b", std::string("a\0b", 3)}) {
    auto k = root.kind(rel);
    ASSERT_FALSE(k) << rel;
    EXPECT_EQ(k.error().kind(), Error::Kind::Unsafe);
    EXPECT_EQ(k.error().text(), "unsafe filesystem state: invalid relative path " + zevaved_contracts::json::debug_quote(rel));
    EXPECT_EQ(outcome(root.write_file(rel, "x", false)), k.error().text());
  }
  EXPECT_EQ(outcome(root.create_dir("")), "unsafe filesystem state: empty relative path");
}

TEST(RootLookups, KindsSeenWithoutFollowingLinks) {
  TempDir t;
  write(t / "plain", "x");
  write(t / "tool", "x", true);
  fs::create_directory(t / "dir");
  fs::create_directory_symlink(t / "dir", t / "link");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0644), 0);
  Root root = open_root(t.path());
  struct Case {
    std::string rel;
    std::optional<Kind> kind;
  };
  const Case cases[] = {
      {"", Kind::directory()},   {"dir", Kind::directory()}, {"plain", Kind::file(false)},
      {"tool", Kind::file(true)}, {"link", Kind::other()},    {"fifo", Kind::other()},
      {"missing", std::nullopt},  {"missing/y", std::nullopt},
  };
  for (const auto& c : cases) {
    auto k = root.kind(c.rel);
    ASSERT_TRUE(k) << c.rel << ": " << k.error().text();
    EXPECT_EQ(*k, c.kind) << c.rel;
  }
  EXPECT_EQ(outcome(root.kind("link/x")), "unsafe filesystem state: link is a link or not a directory");
  EXPECT_EQ(outcome(root.kind("plain/x")), "unsafe filesystem state: plain is a link or not a directory");
  EXPECT_EQ(root.child_identity("missing/y").value(), std::nullopt);
  EXPECT_EQ(outcome(root.list("missing")), "open missing: No such file or directory (os error 2)");
}

TEST(RootLookups, ListSortsRawNamesAndReportsKinds) {
  TempDir t;
  for (std::string n : {"b", "a0", "B", "a", "\xFF" "raw"}) write(t / n, n);
  fs::create_directory(t / "a.d");
  Root root = open_root(t.path());
  auto entries = root.list("");
  ASSERT_TRUE(entries) << entries.error().text();
  std::vector<std::string> names;
  for (auto& e : *entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "a.d", "a0", "b", "\xFF" "raw"}));
  EXPECT_EQ((*entries)[2].kind, Kind::directory());
}

TEST(RootLookups, ListingThroughOneDescriptorAgainGivesEveryEntryAgain) {
  TempDir t;
  // More names than one read of the entries holds.
  std::vector<std::string> expected;
  for (int i = 0; i < 700; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "entry-with-a-longish-name-%04d", i);
    write(t / name, "");
    expected.push_back(name);
  }
  zevaved_platform::sys::UniqueFd dir(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY));
  for (int round = 0; round < 2; ++round) {
    auto listed = zevaved_platform::detail::list_dir(dir.get(), "");
    ASSERT_TRUE(listed) << listed.error().text();
    std::vector<std::string> names;
    for (auto& e : *listed) names.push_back(e.name);
    EXPECT_EQ(names, expected) << "round " << round;
  }
}

TEST(RootLookups, ListOfARemovedDirectoryIsEmptyAndAVanishedEntryFailsTheStat) {
  TempDir t;
  fs::create_directory(t / "gone");
  write(t / "f", "x");
  Root root = open_root(t.path());
  zevaved_platform::sys::UniqueFd dir(::open((t / "gone").c_str(), O_RDONLY | O_DIRECTORY));
  fs::remove(t / "gone");
  auto listed = zevaved_platform::detail::list_dir(dir.get(), "gone");
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());

  zevaved_platform::fault::Scope faults;
  zevaved_platform::fault::inject(zevaved_platform::fault::Point::Stat, ENOENT);
  EXPECT_EQ(outcome(root.list("")), "stat f: No such file or directory (os error 2)");
}

TEST(RootLookups, IdentityIsThatOfTheEntryItself) {
  TempDir t;
  fs::create_directory(t / "dir");
  fs::create_directory_symlink(t / "dir", t / "link");
  Root root = open_root(t.path());
  auto dir = root.child_identity("dir").value();
  auto link = root.child_identity("link").value();
  ASSERT_TRUE(dir && link);
  struct stat st {};
  ::stat((t / "dir").c_str(), &st);
  EXPECT_EQ(dir->device, st.st_dev);
  EXPECT_EQ(dir->inode, st.st_ino);
  EXPECT_NE(dir->inode, link->inode);
  EXPECT_EQ(zevaved_platform::NodeId::parse(dir->text()), *dir);
}

// Where the file system of `path` reports inode generations.
bool has_generations(const fs::path& path) { return open_root(path).identity().extra.has_value(); }

TEST(RootLookups, GenerationIsTheNodesOwnWhicheverWayItIsRead) {
  TempDir t;
  write(t / "dir/f", "x");
  fs::create_directory_symlink(t / "dir", t / "link");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0644), 0);
  if (!has_generations(t.path())) GTEST_SKIP() << t.path() << " reports no inode generations";
  Root root = open_root(t.path());

  auto dir = root.child_identity("dir").value();
  ASSERT_TRUE(dir && dir->extra);
  EXPECT_EQ(*dir, open_root(t / "dir").identity());
  EXPECT_EQ(*dir, root.fingerprint("dir").value()->identity);
  auto file = root.child_identity("dir/f").value();
  ASSERT_TRUE(file && file->extra);
  EXPECT_EQ(*file, root.read_file("dir/f", 10).value().identity);
  EXPECT_EQ(*file, root.scan("dir").value().at(0).identity);
  // A link is never followed and a FIFO never opened: neither has one.
  EXPECT_EQ(root.child_identity("link").value()->extra, std::nullopt);
  EXPECT_EQ(root.child_identity("fifo").value()->extra, std::nullopt);
  EXPECT_EQ(root.existing_spelling("dir").value(), "dir");
}

TEST(RootLookups, FileSystemsWithoutGenerationsLeaveExtraAbsent) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  TempDir t("/dev/shm");
  if (has_generations(t.path())) GTEST_SKIP() << t.path() << " reports inode generations";
  write(t / "dir/f", "x");
  Root root = open_root(t.path());
  EXPECT_EQ(root.identity().extra, std::nullopt);
  EXPECT_EQ(root.child_identity("dir").value()->extra, std::nullopt);
  EXPECT_EQ(root.read_file("dir/f", 10).value().identity.extra, std::nullopt);
}

TEST(RootLookups, AFolderRecreatedAtOnceIsNeverTheSameNode) {
  TempDir t;
  fs::create_directory(t / "dir");
  if (!has_generations(t.path())) GTEST_SKIP() << t.path() << " reports no inode generations";
  Root root = open_root(t.path());
  // Nothing may hold the old folder open, or its inode number could not be
  // handed out again.
  int reused = 0;
  for (int i = 0; i < 200; ++i) {
    const auto before = root.child_identity("dir").value().value();
    fs::remove(t / "dir");
    fs::create_directory(t / "dir");
    const auto after = root.child_identity("dir").value().value();
    ASSERT_FALSE(zevaved_platform::witness_matches(before.text(), after)) << "run " << i << ": " << after.text();
    if (before.inode == after.inode && before.created == after.created) ++reused;
  }
  // Not asserted: how often the inode number and birth tick came back alone.
  std::printf("inode and birth time reused in %d of 200 runs\n", reused);
}

TEST(RootLookups, ExistingSpellingFindsTheListedNameOfTheSameNode) {
  TempDir t;
  write(t / "d/f", "x");
  Root root = open_root(t.path());
  EXPECT_EQ(root.existing_spelling("d").value(), "d");
  EXPECT_EQ(root.existing_spelling("nothing").value(), std::nullopt);
  EXPECT_EQ(outcome(root.existing_spelling("d/f")), "unsafe filesystem state: d/f resolves to an entry that is not listed");
  // Another name of the same node is the spelling the listing knows.
  fs::create_hard_link(t / "d/f", t / "g");
  EXPECT_EQ(root.existing_spelling("d/f").value(), "g");
}

TEST(RootSupport, LocalVolumesPassAndOthersAreRefusedNamingTheirType) {
  TempDir t;
  auto here = open_root(t.path()).support();
  ASSERT_TRUE(here) << here.error().text();
  EXPECT_TRUE(here->supported) << here->text;
  if (fs::is_directory("/dev/shm")) {
    auto shm = open_root("/dev/shm").support().value();
    EXPECT_EQ(shm, (zevaved_platform::Support{true, "tmpfs"}));
  }
  auto proc = open_root("/proc").support().value();
  EXPECT_EQ(proc.text, "proc" + std::string(zevaved_platform::detail::kTypeRefused));
  EXPECT_FALSE(proc.supported);
}

TEST(RootSupport, VerdictRulesInOrder) {
  using zevaved_platform::detail::VolumeFacts;
  using zevaved_platform::detail::volume_verdict;
  const std::string type_text(zevaved_platform::detail::kTypeRefused);
  struct Case {
    VolumeFacts facts;
    zevaved_platform::Support verdict;
  };
  const Case cases[] = {
      {{0xEF53, "ext4", false, "/home/u/skills"}, {true, "ext4"}},
      {{0x9123683E, "btrfs", false, "/x"}, {true, "btrfs"}},
      {{0x6969, "nfs4", false, "/net/x"}, {false, "nfs4" + type_text}},
      {{0xFE534D42, "smb2", false, "/mnt/share"}, {false, "smb2" + type_text}},
      {{0x65735546, "fuse.sshfs", false, "/mnt/remote"}, {false, "fuse.sshfs" + type_text}},
      {{0x4D44, "vfat", false, "/media/u/Library/CloudStorage/x"}, {false, "vfat" + type_text}},
      {{0xEF53, "ext4", true, "/media/stick/Library/CloudStorage/x"},
       {false, "network and removable volumes are not supported"}},
      {{0xEF53, "ext4", false, "/home/u/Library/CloudStorage/x"},
       {false, "cloud storage folders can hold placeholder files and are not supported"}},
      {{0x12345678, "0x12345678", false, "/x"}, {false, "0x12345678" + type_text}},
  };
  for (const auto& c : cases) EXPECT_EQ(volume_verdict(c.facts), c.verdict) << c.facts.name;
}

TEST(RootDiagnostics, AccessAndVolumeDescriptions) {
  TempDir t;
  fs::create_directory(t / "d");
  fs::permissions(t / "d", fs::perms(0755));
  fs::create_directory(t / "sticky");
  fs::permissions(t / "sticky", fs::perms(01777));
  fs::create_symlink("d", t / "link");
  EXPECT_EQ(zevaved_platform::describe_access(t / "d").value(), "755");
  EXPECT_EQ(zevaved_platform::describe_access(t / "sticky").value(), "1777");
  // A link's own 777 says nothing: the target's bits are shown, and that it
  // is a link; a link to nothing says its target cannot be read.
  EXPECT_EQ(zevaved_platform::describe_access(t / "link").value(), "755 (the path is a link; this is its target's)");
  fs::create_symlink("nowhere", t / "dangling");
  EXPECT_EQ(zevaved_platform::describe_access(t / "dangling").value(),
            "the path is a link whose target cannot be read: No such file or directory (os error 2)");
  EXPECT_EQ(outcome(zevaved_platform::describe_access(t / "none")),
            "stat " + (t / "none").string() + ": No such file or directory (os error 2)");

  auto vol = zevaved_platform::describe_volume(t / "link");
  ASSERT_TRUE(vol) << vol.error().text();
  EXPECT_TRUE(vol->ends_with(" (local=true)")) << *vol;
  EXPECT_EQ(zevaved_platform::describe_volume("/proc").value(), "proc (local=true)");
  EXPECT_EQ(outcome(zevaved_platform::describe_volume(t / "none")),
            "statfs " + (t / "none").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(outcome(zevaved_platform::describe_volume(std::string("a\0b", 3))),
            "statfs " + std::string("a\0b", 3) + ": file name contained an unexpected NUL byte");
}

// A folder that others may enter but not list (mode 0711, as above the homes
// of a shared machine) is passed through on the way to a Root below it, and
// a Root opened at it reaches its entries, but listing it is refused, and a
// link on the way is refused as anywhere else. Root passes every mode, so the
// lookups run in a child that has become an unprivileged user (nobody's ids).
TEST(RootOpen, PassesThroughAFolderThatOthersMayEnterButNotList) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to lay out folders for another user and become that user";
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 65534;
  TempDir t;
  const fs::path shared = t / "shared", home = shared / "home";
  write(home / "skill/SKILL.md", "hello");
  fs::create_directory_symlink(home, shared / "link");
  fs::create_directory_symlink(home / "skill", home / "hop");
  ASSERT_EQ(::lchown(home.c_str(), kUser, kGroup), 0);
  for (const auto& entry : fs::recursive_directory_iterator(home))
    ASSERT_EQ(::lchown(entry.path().c_str(), kUser, kGroup), 0);
  for (const fs::path& folder : {t.path(), shared}) ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);

  // What the user's lookups give, one line each.
  const auto lookups = [&] {
    std::string out;
    const auto line = [&](const std::string& what) { out += what + "\n"; };
    auto below = Root::open(home);
    line(outcome(below));
    if (below) {
      auto names = below->names("skill");
      line(names ? (names->size() == 1 ? names->front() : "?") : names.error().text());
      auto file = below->read_file("skill/SKILL.md", 100);
      line(file ? file->bytes : file.error().text());
      line(outcome(below->create_dir("made")));
      line(outcome(below->kind("hop/SKILL.md")));
    }
    auto at = Root::open(shared);
    line(outcome(at));
    if (at) {
      auto kind = at->kind("home/skill");
      line(kind ? (*kind == Kind::directory() ? "directory" : "?") : kind.error().text());
      line(outcome(at->kind("link/skill")));
      line(outcome(at->list("")));
    }
    return out;
  };
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string out;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kGroup, kGroup, kGroup) != 0 ||
        ::setresuid(kUser, kUser, kUser) != 0)
      out = "could not become the user\n";
    else
      out = lookups();
    (void)!::write(pipe_fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string seen;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) seen.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(seen,
            "ok\n"
            "SKILL.md\n"
            "hello\n"
            "ok\n"
            "unsafe filesystem state: hop is a link or not a directory\n"
            "ok\n"
            "directory\n"
            "unsafe filesystem state: link is a link or not a directory\n"
            "open " + shared.string() + ": Permission denied (os error 13)\n");
  EXPECT_TRUE(fs::is_directory(home / "made"));
}

// Walks, skill-folder scans, bundle reading and fingerprints.
#include <sys/stat.h>

#include "fixture.h"

using namespace zvtest;
using zevaved_platform::Error;
using zevaved_platform::Kind;
using zevaved_platform::Root;
namespace fault = zevaved_platform::fault;

class Tree : public ::testing::Test {
 protected:
  TempDir t;
  fs::path skill = t / "skill";
  Root root = (fs::create_directory(t / "skill"), open_root(t.path()));
  fault::Scope faults;

  std::vector<std::string> walk_paths(const std::string& rel) {
    std::vector<std::string> out;
    auto entries = root.walk(rel).value();
    for (auto& e : entries) out.push_back(e.path);
    return out;
  }
  std::string fingerprint_digest(const std::string& rel) { return root.fingerprint(rel).value()->digest; }
};

TEST_F(Tree, IgnoredEntriesAreSkippedAndReported) {
  write(skill / "SKILL.md", "# hi\n");
  write(skill / "scripts/run.sh", "echo\n", true);
  write(skill / ".git/HEAD", "ref");
  write(skill / ".DS_Store", "x");
  write(skill / "scripts/._run.sh", "x");

  auto scan = root.scan_all("skill");
  ASSERT_TRUE(scan) << scan.error().text();
  ASSERT_EQ(scan->files.size(), 2u);
  EXPECT_EQ(scan->files[0].path, "SKILL.md");
  EXPECT_EQ(scan->files[1].path, "scripts/run.sh");
  EXPECT_TRUE(scan->files[1].executable);
  EXPECT_EQ(scan->files[1].contents, "echo\n");
  EXPECT_EQ(scan->ignored, (std::vector<std::string>{".DS_Store", ".git", "scripts/._run.sh"}));

  EXPECT_EQ(walk_paths("skill"), (std::vector<std::string>{"SKILL.md", "scripts", "scripts/run.sh"}));
  auto fp = root.fingerprint("skill").value();
  ASSERT_TRUE(fp);
  EXPECT_EQ(fp->ignored, scan->ignored);
  EXPECT_TRUE(fp->holds_git());
  EXPECT_EQ(fp->files, 2u);
  EXPECT_EQ(fp->bytes, 10u);
  EXPECT_EQ(fp->identity, root.child_identity("skill").value());

  // Nothing inside an ignored entry takes part in the digest.
  write(skill / ".git/objects/ab", "new object");
  fs::remove(skill / ".DS_Store");
  auto again = root.fingerprint("skill").value();
  EXPECT_EQ(again->digest, fp->digest);
  EXPECT_TRUE(again->holds_git());
}

TEST_F(Tree, FingerprintMatchesTheBundleDigestUntilAnythingChanges) {
  write(skill / "SKILL.md", "# skill\n");
  write(skill / "a/b/c.txt", "deep");
  write(skill / "bin/tool", "#!/bin/sh\n", true);
  auto report = root.read_bundle_reporting("skill");
  ASSERT_TRUE(report) << report.error().text();
  const auto& entries = report->bundle.manifest().entries();
  const std::string bundle = zevaved_platform::bundle_tree_digest(entries);
  EXPECT_EQ(fingerprint_digest("skill"), bundle);

  fs::create_directory(skill / "empty");
  EXPECT_NE(fingerprint_digest("skill"), bundle);
  fs::remove(skill / "empty");
  fs::permissions(skill / "bin/tool", fs::perms(0644));
  EXPECT_NE(fingerprint_digest("skill"), bundle);
  fs::permissions(skill / "bin/tool", fs::perms(0755));
  write(skill / "a/b/c.txt", "Deep");
  EXPECT_NE(fingerprint_digest("skill"), bundle);
}

// Files of a large tree are read side by side; the outcome stays that of a
// walk reading each file as it meets it.
TEST_F(Tree, FingerprintOfManyFilesKeepsTheDigestAndTheFirstFailureMet) {
  write(skill / "SKILL.md", "# skill\n");
  for (int d = 0; d < 3; ++d)
    for (int f = 0; f < 60; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "d%d/f%03d", d, f);
      write(skill / name, std::string(static_cast<std::size_t>(f * 37 + d), static_cast<char>('a' + f % 26)), f % 7 == 0);
    }
  auto report = root.read_bundle_reporting("skill");
  ASSERT_TRUE(report) << report.error().text();
  auto fp = root.fingerprint("skill");
  ASSERT_TRUE(fp) << fp.error().text();
  EXPECT_EQ((*fp)->digest, zevaved_platform::bundle_tree_digest(report->bundle.manifest().entries()));
  EXPECT_EQ((*fp)->files, 181u);

  // A file over the limit in d2 is met before the link in d1: the folder
  // listed last is walked first, and a file handed on to be read before the
  // walk stops still comes first.
  write(skill / "d2/big", "");
  fs::resize_file(skill / "d2/big", zevaved_platform::kMaxFingerprintBytes + 1);
  fs::create_symlink(skill / "SKILL.md", skill / "d1/zz-link");
  EXPECT_EQ(outcome(root.fingerprint("skill")), "unsupported: skill/d2/big exceeds its size limit");
  fs::remove(skill / "d2/big");
  EXPECT_EQ(outcome(root.fingerprint("skill")),
            "unsafe filesystem state: skill/d1/zz-link is a link, reparse point or special file");
  fs::remove(skill / "d1/zz-link");

  // Every read of any file grows d2/f059, so that file alone changes while
  // it is read, whichever thread reads it.
  fault::on(fault::Point::AfterRead, [&] { std::ofstream(skill / "d2/f059", std::ios::app) << "more"; });
  EXPECT_EQ(outcome(root.fingerprint("skill")), "unsafe filesystem state: skill/d2/f059 changed while it was read");
}

TEST_F(Tree, TreeDigestOfOneFileIsTheDocumentedBytes) {
  zevaved_contracts::FileEntry e{"SKILL.md", 5, zevaved_contracts::sha256_hex("hello"), false};
  std::string bytes = "SKILL.md";
  bytes += '\0';
  bytes += "f 5 " + e.sha256 + " false\n";
  ASSERT_EQ(bytes.size(), 84u);
  EXPECT_EQ(zevaved_platform::bundle_tree_digest(std::span(&e, 1)), zevaved_contracts::sha256_hex(bytes));
  EXPECT_EQ(zevaved_platform::bundle_tree_digest({}), zevaved_contracts::sha256_hex(""));
}

TEST_F(Tree, AdmissionRulesOfNamesApplyToScansOnly) {
  write(skill / "SKILL.md", "x");
  write(skill / ".env", "SECRET=1");
  EXPECT_EQ(outcome(root.scan_all("skill")), "unsupported path \".env\" (Syntax)");
  EXPECT_EQ(root.scan_all("skill").error().kind(), Error::Kind::Admission);
  EXPECT_EQ(walk_paths("skill"), (std::vector<std::string>{".env", "SKILL.md"}));
  EXPECT_EQ(root.fingerprint("skill").value()->files, 2u);
  fs::remove(skill / ".env");
  write(skill / "keys/server.PEM", "k");
  EXPECT_EQ(outcome(root.scan_all("skill")), "unsupported path \"keys/server.PEM\" (CredentialName)");
}

TEST_F(Tree, LinksAndSpecialFilesFailEveryWalk) {
  write(skill / "SKILL.md", "x");
  TempDir outside;
  write(outside / "secret", "s");
  struct Case {
    std::string name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"sub/to-file", [&] { fs::create_symlink(outside / "secret", skill / "sub/to-file"); }},
      {"sub/to-dir", [&] { fs::create_directory_symlink(outside.path(), skill / "sub/to-dir"); }},
      {"sub/fifo", [&] { ::mkfifo((skill / "sub/fifo").c_str(), 0644); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(skill / "sub");
    fs::create_directory(skill / "sub");
    c.make();
    const std::string text = "unsafe filesystem state: " + c.name + " is a link, reparse point or special file";
    EXPECT_EQ(outcome(root.walk("skill")), text);
    EXPECT_EQ(outcome(root.scan_all("skill")), text);
    // The fingerprint names the entry from the root.
    EXPECT_EQ(outcome(root.fingerprint("skill")),
              "unsafe filesystem state: skill/" + c.name + " is a link, reparse point or special file");
  }
}

// Every walk takes a folder's whole listing before any of its subfolders,
// and then the subfolder listed last: of several refusals in a tree, the one
// named is the first met in that order.
TEST_F(Tree, EachFolderIsListedWholeBeforeItsSubfolders) {
  struct Case {
    std::vector<std::string> links;
    std::vector<std::string> fifos;
    std::string named;
  };
  const Case cases[] = {
      {{"a/l"}, {"b"}, "b"},
      {{"a/l", "c/l"}, {}, "c/l"},
      {{"a/l"}, {"c/d/f", "c/e"}, "c/e"},
  };
  for (const auto& c : cases) {
    fs::remove_all(skill);
    write(skill / "SKILL.md", "x");
    for (const auto& link : c.links) {
      fs::create_directories((skill / link).parent_path());
      fs::create_symlink(skill / "SKILL.md", skill / link);
    }
    for (const auto& fifo : c.fifos) {
      fs::create_directories((skill / fifo).parent_path());
      ASSERT_EQ(::mkfifo((skill / fifo).c_str(), 0644), 0);
    }
    const std::string text = " is a link, reparse point or special file";
    EXPECT_EQ(outcome(root.walk("skill")), "unsafe filesystem state: " + c.named + text) << c.named;
    EXPECT_EQ(outcome(root.scan_all("skill")), "unsafe filesystem state: " + c.named + text) << c.named;
    EXPECT_EQ(outcome(root.fingerprint("skill")), "unsafe filesystem state: skill/" + c.named + text) << c.named;
  }
}

TEST_F(Tree, ScanLimitsOfFilesAndSizes) {
  write(skill / "SKILL.md", std::string(262'144, 'x'));
  for (int i = 0; i < 255; ++i) write(skill / ("f/" + std::to_string(1000 + i)), "x");
  EXPECT_EQ(outcome(root.scan_all("skill")), "ok");
  write(skill / "f/extra", "x");
  EXPECT_EQ(outcome(root.scan_all("skill")), "a bundle has 1 to 256 files");
  fs::remove_all(skill / "f");

  write(skill / "SKILL.md", std::string(262'145, 'x'));
  EXPECT_EQ(outcome(root.scan_all("skill")), "unsupported: skill/SKILL.md exceeds its size limit");
  write(skill / "SKILL.md", "x");
  write(skill / "docs/SKILL.md", std::string(1 << 20, 'y'));
  EXPECT_EQ(outcome(root.scan_all("skill")), "ok");
  auto big = [&](const std::string& rel, std::uintmax_t size) {
    write(skill / rel, "");
    fs::resize_file(skill / rel, size);
  };
  big("docs/over", zevaved_contracts::kMaxFileBytes + 1);
  EXPECT_EQ(outcome(root.scan_all("skill")), "unsupported: skill/docs/over exceeds its size limit");
  fs::remove(skill / "docs/over");
  for (int i = 0; i < 4; ++i) big("blob" + std::to_string(i), zevaved_contracts::kMaxFileBytes);
  EXPECT_EQ(outcome(root.scan_all("skill")), "bundle exceeds the total byte limit");
}

TEST_F(Tree, ScanRefusesHardLinksWhileFingerprintAcceptsThem) {
  write(skill / "SKILL.md", "x");
  write(t / "elsewhere", "shared");
  fs::create_hard_link(t / "elsewhere", skill / "twin");
  EXPECT_EQ(outcome(root.scan_all("skill")), "unsafe filesystem state: skill/twin has other hard links");
  EXPECT_EQ(root.fingerprint("skill").value()->files, 2u);
}

TEST_F(Tree, NamesThatAreNotUtf8) {
  write(skill / "SKILL.md", "x");
  write(skill / "bad\xFF", "x");
  EXPECT_EQ(outcome(root.scan_all("skill")), "unsafe filesystem state: non-UTF-8 name in \"\": \"bad\xEF\xBF\xBD\"");
  EXPECT_EQ(outcome(root.walk("skill")), "unsafe filesystem state: non-Unicode name in \"\": \"bad\xEF\xBF\xBD\"");
  auto fp = root.fingerprint("skill");
  ASSERT_TRUE(fp) << fp.error().text();
  EXPECT_EQ((*fp)->files, 2u);
  fs::remove(skill / "bad\xFF");
  write(skill / "sub/bad\xFF", "x");
  EXPECT_EQ(outcome(root.scan_all("skill")), "unsafe filesystem state: non-UTF-8 name in \"sub/\": \"bad\xEF\xBF\xBD\"");
}

TEST_F(Tree, FingerprintOfWhatIsNotAFolder) {
  EXPECT_EQ(root.fingerprint("missing").value(), std::nullopt);
  write(t / "file", "x");
  EXPECT_EQ(outcome(root.fingerprint("file")), "unsafe filesystem state: file is not a directory");
  fs::create_directory_symlink(skill, t / "link");
  EXPECT_EQ(outcome(root.fingerprint("link")), "unsafe filesystem state: link is not a directory");
  auto empty = root.fingerprint("skill").value();
  EXPECT_EQ(empty->digest, zevaved_contracts::sha256_hex(""));
}

TEST_F(Tree, WalkSortsByPathBytes) {
  write(skill / "a0", "x");
  write(skill / "a/x", "x");
  write(skill / "B", "x");
  auto entries = root.walk("skill").value();
  std::vector<std::string> paths;
  for (auto& e : entries) paths.push_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"B", "a", "a/x", "a0"}));
  EXPECT_EQ(entries[1].kind, Kind::directory());
  EXPECT_EQ(walk_paths(""), (std::vector<std::string>{"skill", "skill/B", "skill/a", "skill/a/x", "skill/a0"}));
}

TEST_F(Tree, EntryLimits) {
  // 20 folders of 999 files: exactly 20,000 entries pass, one more does not.
  for (int d = 0; d < 20; ++d) {
    fs::path dir = skill / ("d" + std::to_string(d));
    fs::create_directory(dir);
    for (int f = 0; f < 999; ++f) ::close(::open((dir / std::to_string(f)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  }
  EXPECT_EQ(root.walk("skill").value().size(), 20'000u);
  EXPECT_EQ(root.fingerprint("skill").value()->files, 19'980u);
  write(skill / "one-more", "");
  EXPECT_EQ(outcome(root.walk("skill")), "unsupported: folder has too many entries");
  EXPECT_EQ(outcome(root.fingerprint("skill")), "unsupported: destination has too many entries to review");
  fs::remove_all(skill);

  fs::create_directory(skill);
  for (int d = 0; d < 2'048; ++d) fs::create_directory(skill / ("d" + std::to_string(d)));
  write(skill / "SKILL.md", "x");
  EXPECT_EQ(outcome(root.scan_all("skill")), "ok");
  fs::create_directory(skill / "d-more");
  EXPECT_EQ(outcome(root.scan_all("skill")), "unsupported: too many directories");
}

TEST_F(Tree, ContentsThatChangeOrFoldersSwappedDuringAWalkAreRefused) {
  write(skill / "SKILL.md", "x");
  write(skill / "notes.md", "n");
  fault::on(fault::Point::AfterRead, [&] { std::ofstream(skill / "notes.md", std::ios::app) << "more"; });
  EXPECT_EQ(outcome(root.scan_all("skill")), "unsafe filesystem state: skill/notes.md changed while it was read");
  EXPECT_EQ(outcome(root.fingerprint("skill")), "unsafe filesystem state: skill/notes.md changed while it was read");
  fault::reset();

  // A subfolder replaced by a link after its parent was listed is never entered.
  TempDir outside;
  write(outside / "secret", "s");
  write(skill / "sub/inner.md", "i");
  bool swapped = false;
  fault::on(fault::Point::AfterList, [&] {
    if (swapped) return;
    swapped = true;
    fs::rename(skill / "sub", t / "sub-away");
    fs::create_directory_symlink(outside.path(), skill / "sub");
  });
  auto before = snapshot(outside.path());
  EXPECT_EQ(outcome(root.scan_all("skill")), "unsafe filesystem state: skill/sub is a link or not a directory");
  swapped = true;
  EXPECT_EQ(outcome(root.walk("skill")), "unsafe filesystem state: sub is a link, reparse point or special file");
  EXPECT_EQ(snapshot(outside.path()), before);
}

TEST_F(Tree, BundleReadOpensAndReadsEachFileOnce) {
  write(skill / "SKILL.md", "# hi\n");
  write(skill / "empty.txt", "");
  write(skill / "sub/large.bin", std::string(70'000, 'z'));
  unsigned opens = 0, reads = 0;
  fault::on(fault::Point::Open, [&] { ++opens; });
  fault::on(fault::Point::Read, [&] { ++reads; });
  auto report = root.read_bundle_reporting("skill");
  ASSERT_TRUE(report) << report.error().text();
  // One open per file; the two folders cost their own opens and listings.
  EXPECT_LE(opens, 3u + 2u * 2u + 1u);
  EXPECT_EQ(reads, 3u);
  EXPECT_EQ(report->bundle.contents(), (std::vector<std::string>{"# hi\n", "", std::string(70'000, 'z')}));
}

// A copy flushes each file it writes, or none when the whole copy is flushed
// afterwards by one flush of the volume, whose failure is told.
TEST_F(Tree, ACopyFlushesEachFileOrLeavesItToOneFlushOfTheVolume) {
  write(skill / "SKILL.md", "# hi\n");
  for (int i = 0; i < 5; ++i) write(skill / "notes" / ("n" + std::to_string(i) + ".md"), std::string(i * 1000, 'n'));
  // Runs of zeros are passed over, not written: a file that ends in one, or
  // holds nothing else, keeps its size all the same.
  write(skill / "tail.bin", "data" + std::string(600'000, '\0'));
  write(skill / "zeros.bin", std::string(300'000, '\0'));
  unsigned flushes = 0, volume_flushes = 0;
  fault::on(fault::Point::Fsync, [&] { ++flushes; });
  fault::on(fault::Point::FlushVolume, [&] { ++volume_flushes; });
  ASSERT_TRUE(root.copy_tree("skill", root, "each", zevaved_platform::CopyOthers::Refuse));
  EXPECT_GE(flushes, 8u);
  flushes = 0;
  ASSERT_TRUE(root.copy_tree("skill", root, "later", zevaved_platform::CopyOthers::Refuse,
                             zevaved_platform::CopyFlush::Later));
  EXPECT_EQ(flushes, 0u);
  EXPECT_EQ(fingerprint_digest("later"), fingerprint_digest("skill"));
  EXPECT_EQ(fingerprint_digest("each"), fingerprint_digest("skill"));
  EXPECT_EQ(volume_flushes, 0u);
  ASSERT_TRUE(root.flush_volume());
  EXPECT_EQ(volume_flushes, 1u);
  fault::inject(fault::Point::FlushVolume, EIO);
  const auto failed = root.flush_volume();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("Input/output error"), std::string::npos) << failed.error().text();
}

TEST_F(Tree, ReadBundleDirGivesTheBundleAndWhatWasLeftOut) {
  write(skill / "SKILL.md", "---\nname: hi\n---\n");
  write(skill / "run.sh", "#!/bin/sh\n", true);
  write(skill / "._junk", "x");
  auto report = zevaved_platform::read_bundle_dir_reporting(skill);
  ASSERT_TRUE(report) << report.error().text();
  auto expected = zevaved_contracts::Bundle::from_files(
      {{"run.sh", "#!/bin/sh\n", true}, {"SKILL.md", "---\nname: hi\n---\n", false}});
  ASSERT_TRUE(expected);
  EXPECT_EQ(report->bundle.hash(), expected->hash());
  EXPECT_EQ(report->ignored, (std::vector<std::string>{"._junk"}));
  EXPECT_EQ(zevaved_platform::read_bundle_dir(skill)->hash(), expected->hash());

  fs::remove(skill / "SKILL.md");
  EXPECT_EQ(outcome(zevaved_platform::read_bundle_dir(skill)), "a bundle must contain a root SKILL.md");
  EXPECT_EQ(outcome(zevaved_platform::read_bundle_dir(t / "none")),
            "resolve " + (t / "none").string() + ": No such file or directory (os error 2)");
}

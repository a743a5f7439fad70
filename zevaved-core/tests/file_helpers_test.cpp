#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include "temp_dir.h"
#include "zevaved_core/agents/codex_config.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_core/clock.h"
#include "zevaved_testsupport/outside_kinds.h"

namespace zevaved_core::manage::ops {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TempDir;
using testing::write_file;

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

bool has_temporaries(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".zevaved-")) return true;
  return false;
}

TEST(FolderFiles, RegularFilesSortedWithExecutableFlag) {
  TempDir tmp;
  write_file(tmp / "skill/a.txt", "A");
  write_file(tmp / "skill/sub/b.sh", "#!/bin/sh\n");
  ::chmod((tmp / "skill/sub/b.sh").c_str(), 0755);
  write_file(tmp / "skill/.git/HEAD", "ref");
  fs::create_symlink(tmp / "skill/a.txt", tmp / "skill/c");
  fs::create_directories(tmp / "skill/empty");

  const auto files = folder_files(tmp / "skill");
  ASSERT_TRUE(files.has_value()) << files.error().message();
  const auto file = [](std::string path, std::string_view bytes, bool executable) {
    return FolderFile{std::move(path), bytes.size(), zevaved_contracts::sha256_hex(bytes), executable, {}, {}};
  };
  std::vector<FolderFile> expected = {
      file(".git/HEAD", "ref", false),
      file("a.txt", "A", false),
      file("sub/b.sh", "#!/bin/sh\n", true),
  };
  EXPECT_EQ(*files, expected);

  // The bytes come too while all of them fit the limit, and none past it.
  const auto within = folder_files(tmp / "skill", FolderRead::Strict, 14);
  ASSERT_TRUE(within) << within.error().message();
  for (auto& [f, bytes] : std::vector<std::pair<FolderFile*, std::string>>{
           {&expected[0], "ref"}, {&expected[1], "A"}, {&expected[2], "#!/bin/sh\n"}})
    f->content = bytes;
  EXPECT_EQ(*within, expected);
  const auto past = folder_files(tmp / "skill", FolderRead::Strict, 13);
  ASSERT_TRUE(past) << past.error().message();
  for (auto& f : expected) f.content.reset();
  EXPECT_EQ(*past, expected);

  // The bytes or nothing: within the limit the same files, past it none.
  const auto kept = folder_contents_within(tmp / "skill", 14);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, *within);
  const auto none = folder_contents_within(tmp / "skill", 13);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  const auto missing = folder_files(tmp / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Internal);
}

// A file larger than the limit of a file read whole (a sparse one, so that
// it costs no disk) is read all the same: a local reading has no size limit.
// It is hashed as it is read, in every mode, and one past the limit of kept
// bytes keeps none.
TEST(FolderFiles, AFileOfAnySizeIsHashedAsItIsRead) {
  TempDir tmp;
  const std::string document = "---\nname: a\ndescription: d\n---\n";
  write_file(tmp / "skill/SKILL.md", document);
  constexpr std::uint64_t kSize = kReadFileLimit + 4'000'000;
  write_file(tmp / "skill/data.bin", "");
  fs::resize_file(tmp / "skill/data.bin", kSize);
  zevaved_contracts::Sha256 zeros;
  const std::string block(1 << 20, '\0');
  for (std::uint64_t left = kSize; left > 0; left -= std::min<std::uint64_t>(left, block.size()))
    zeros.update(std::string_view(block).substr(0, std::min<std::uint64_t>(left, block.size())));
  const std::vector<FolderFile> expected = {
      {"SKILL.md", document.size(), zevaved_contracts::sha256_hex(document), false, {}, {}},
      {"data.bin", kSize, zeros.finish_hex(), false, {}, {}},
  };
  for (const auto& [mode, keep] : std::vector<std::pair<FolderRead, std::optional<std::uint64_t>>>{
           {FolderRead::MarkUnreadable, std::nullopt},
           {FolderRead::Strict, std::nullopt},
           {FolderRead::Strict, zevaved_contracts::kMaxTotalBytes}}) {
    const auto files = folder_files(tmp / "skill", mode, keep);
    ASSERT_TRUE(files) << files.error().message();
    EXPECT_EQ(*files, expected);
  }
}

TEST(WriteAtomic, KeepsPermissionBitsAndCreatesFolders) {
  TempDir tmp;
  const auto file = tmp / "f.txt";
  write_file(file, "old");
  ::chmod(file.c_str(), 0600);
  ASSERT_TRUE(write_atomic(file, "new bytes").has_value());
  EXPECT_EQ(read_bytes(file), "new bytes");
  EXPECT_EQ(mode_of(file), 0600u);

  const auto deep = tmp / "a/b/c/new.txt";
  ASSERT_TRUE(write_atomic(deep, "x").has_value());
  EXPECT_EQ(read_bytes(deep), "x");
  EXPECT_FALSE(has_temporaries(tmp.path()));
  EXPECT_FALSE(has_temporaries(deep.parent_path()));
}

TEST(WriteAtomic, ReplacesALinkInsteadOfFollowingIt) {
  TempDir tmp;
  write_file(tmp / "target.txt", "target");
  fs::create_symlink(tmp / "target.txt", tmp / "link.txt");
  ASSERT_TRUE(write_atomic(tmp / "link.txt", "replaced").has_value());
  EXPECT_FALSE(fs::is_symlink(tmp / "link.txt"));
  EXPECT_EQ(read_bytes(tmp / "link.txt"), "replaced");
  EXPECT_EQ(read_bytes(tmp / "target.txt"), "target");
}

TEST(WriteAtomic, FailureLeavesNoTemporary) {
  TempDir tmp;
  // A non-empty folder at the target makes the final rename fail.
  write_file(tmp / "busy/inner", "keep");
  const auto r = write_atomic(tmp / "busy", "bytes");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::Internal);
  EXPECT_TRUE(r.error().message().starts_with((tmp / "busy").string() + ": ")) << r.error().message();
  EXPECT_FALSE(has_temporaries(tmp.path()));
  EXPECT_EQ(read_bytes(tmp / "busy/inner"), "keep");

  const auto root = write_atomic("/", "x");
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(root.error().message(), "no parent folder");
}

TEST(ResolvePath, ResolvesTheExistingPartAndKeepsMissingNames) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  fs::create_directories(root / "real/dir");
  fs::create_symlink(root / "real", root / "via");
  EXPECT_EQ(resolve_path(root / "via/dir/new/deeper"), root / "real/dir/new/deeper");
  EXPECT_EQ(resolve_path(root / "via/dir"), root / "real/dir");
  // A missing ".." cannot be set aside: the input comes back unchanged.
  EXPECT_EQ(resolve_path(root / "missing/.."), root / "missing/..");
  EXPECT_EQ(resolve_path("relative-missing"), fs::path("relative-missing"));
}

TEST(IsLink, TellsLinksApart) {
  TempDir tmp;
  write_file(tmp / "f", "");
  fs::create_symlink(tmp / "gone", tmp / "dangling");
  EXPECT_TRUE(is_link(tmp / "dangling"));
  EXPECT_FALSE(is_link(tmp / "f"));
  EXPECT_FALSE(is_link(tmp / "absent"));
}

TEST(Clock, MillisecondsAgreeWithSeconds) {
  const auto before = unix_seconds();
  const auto ms = now_ms();
  EXPECT_GE(ms / 1000, static_cast<std::int64_t>(before));
  EXPECT_LE(ms / 1000, static_cast<std::int64_t>(unix_seconds()));
}

// The two readers of a file by its path, with every kind of the shared
// table, each read bounded: one that opened a pipe for reading would wait
// for a writer. Neither reads anything but a regular file within its limit;
// a missing Codex configuration is the empty text.
TEST(ReadFile, OnlyARegularFileWithinItsLimitIsRead) {
  TempDir tmp;
  const fs::path at = tmp / "file";
  const std::string io = ::geteuid() == 0 ? "Input/output error" : "Permission denied";
  const std::string special = "a special file (a pipe, socket or device), not read";
  struct Reader {
    std::string name;
    std::uint64_t limit;
    std::function<std::expected<std::string, Error>()> read;
    std::map<std::string, std::string> errors;  // by kind; none: the empty text
  };
  const std::vector<Reader> readers{
      {"read_file", kReadFileLimit, [&] { return read_file(at, true); },
       {{"a pipe", "internal error: a special file (a pipe, socket or device), not a regular file"},
        {"a link to /dev/zero", "internal error: a special file (a pipe, socket or device), not a regular file"},
        {"a folder", "internal error: Is a directory"},
        {"a link to nothing", "internal error: No such file or directory"},
        {"an unreadable file", "internal error: " + io},
        {"a file over the limit", "internal error: larger than 16 MB, not read"}}},
      {"read_codex_config_text", kCodexConfigLimit, [&] { return read_codex_config_text(at); },
       {{"a pipe", "unsupported: " + at.string() + ": " + special},
        {"a link to /dev/zero", "unsupported: " + at.string() + ": " + special},
        {"a folder", "internal error: config.toml: Is a directory"},
        {"an unreadable file", "internal error: config.toml: " + io},
        {"a file over the limit", "unsupported: " + at.string() + ": larger than 4 MB, not read"}}},
  };
  for (const Reader& reader : readers) {
    for (const zevaved_testsupport::OutsideKind& kind : zevaved_testsupport::outside_kinds(reader.limit)) {
      SCOPED_TRACE(reader.name + " of " + kind.name);
      kind.plant(at);
      auto read = zevaved_testsupport::unless_held_by(at, reader.read);
      ASSERT_TRUE(read) << "the read waited on the pipe";
      const auto expected = reader.errors.find(kind.name);
      if (expected == reader.errors.end()) {
        EXPECT_EQ(read->value_or("?"), "");
      } else {
        ASSERT_FALSE(*read) << read->value().size() << " bytes read";
        EXPECT_EQ(read->error().text(), expected->second);
      }
      zevaved_testsupport::unplant(at);
    }
  }
}

TEST(CodexConfigFile, ReadAndGuardedSave) {
  TempDir tmp;
  const auto path = codex_config_path(tmp.path());
  EXPECT_EQ(path, tmp / ".codex/config.toml");

  // A missing file reads as the empty text and still counts as unchanged.
  EXPECT_EQ(read_codex_config_text(path).value(), "");
  EXPECT_TRUE(check_codex_config_unchanged(path, "").has_value());

  write_file(path, "model = \"x\"\n");
  EXPECT_TRUE(check_codex_config_unchanged(path, "model = \"x\"\n").has_value());
  const auto changed = check_codex_config_unchanged(path, "");
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().kind(), ErrorKind::Busy);
  EXPECT_EQ(changed.error().message(), "the Codex configuration changed while it was being saved; try again");

  write_file(path, "bad = \"\xff\"\n");
  const auto invalid = read_codex_config_text(path);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().kind(), ErrorKind::Internal);
  EXPECT_TRUE(invalid.error().message().starts_with("config.toml: "));

  fs::remove(path);
  fs::create_directories(path);  // a folder cannot be read as the file
  const auto folder = read_codex_config_text(path);
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(folder.error().message().starts_with("config.toml: "));
}

}  // namespace
}  // namespace zevaved_core::manage::ops

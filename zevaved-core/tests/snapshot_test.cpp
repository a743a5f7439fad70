// The snapshot store: bundles stored once under their hash, loaded back
// verified, every kind of damage reported and then repaired by the next store.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "temp_dir.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/install/snapshot.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::install {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;
namespace contracts = zevaved_contracts;
namespace fault = zevaved_platform::fault;

std::vector<std::string> temporaries(const fs::path& state) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(state / "snapshots"))
    if (entry.path().filename().string().starts_with(".tmp-")) names.push_back(entry.path().filename());
  return names;
}

contracts::Bundle sample_bundle() {
  auto bundle = contracts::Bundle::from_files({
      {"SKILL.md", "---\nname: demo\ndescription: a demo\n---\nBody\n", false},
      {"notes.md", "notes", false},
      {"scripts/a.sh", "echo a\n", false},
      {"scripts/run.sh", "#!/bin/sh\necho run\n", true},
  });
  EXPECT_TRUE(bundle.has_value());
  return std::move(*bundle);
}

class Snapshots : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Engine::open(state_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    engine_.emplace(std::move(*opened));
  }

  fs::path folder(const std::string& hash) { return state_.path() / "snapshots" / hash; }

  std::string created_at(const std::string& hash) {
    auto stmt = engine_->db().prepare("SELECT created_at FROM snapshots WHERE bundle_hash = ?1");
    EXPECT_TRUE(stmt && stmt->bind(1, hash));
    if (!stmt->step().value_or(false)) return "<no row>";
    return stmt->column_text(0);
  }

  void expect_loads(const contracts::Bundle& bundle) {
    auto loaded = load_snapshot(*engine_, bundle.hash());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    EXPECT_EQ(loaded->manifest(), bundle.manifest());
    EXPECT_EQ(loaded->contents(), bundle.contents());
  }

  TempDir state_;
  std::optional<Engine> engine_;
};

TEST_F(Snapshots, BundleIsStoredFlatByManifestPosition) {
  const auto bundle = sample_bundle();
  const std::string hash = bundle.hash();
  ASSERT_TRUE(store_snapshot(*engine_, bundle));
  expect_loads(bundle);

  // scripts/run.sh is fourth in the manifest: the file named 3, without its
  // executable bit (the flag lives only in the manifest).
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder(hash))) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(testing::read_bytes(folder(hash) / "3"), "#!/bin/sh\necho run\n");
  struct stat st{};
  ASSERT_EQ(::stat((folder(hash) / "3").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_TRUE(load_snapshot(*engine_, hash)->manifest().entries()[3].executable);
  // No temporary folder is left behind.
  for (const auto& entry : fs::directory_iterator(state_.path() / "snapshots"))
    EXPECT_EQ(entry.path().filename().string().rfind(".tmp-", 0), std::string::npos);
}

TEST_F(Snapshots, StoringAgainWritesNothing) {
  const auto bundle = sample_bundle();
  ASSERT_TRUE(store_snapshot(*engine_, bundle));
  ASSERT_TRUE(engine_->db().run("UPDATE snapshots SET created_at = 7"));
  struct stat before{};
  ASSERT_EQ(::stat(folder(bundle.hash()).c_str(), &before), 0);

  ASSERT_TRUE(store_snapshot(*engine_, bundle));
  struct stat after{};
  ASSERT_EQ(::stat(folder(bundle.hash()).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(created_at(bundle.hash()), "7");
}

TEST_F(Snapshots, DamageIsReportedAndRepairedByTheNextStore) {
  const auto bundle = sample_bundle();
  const std::string hash = bundle.hash();
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> damage;
    std::string load_error;  // empty: the load still succeeds
  };
  const std::vector<Case> cases = {
      {"file missing", [](const fs::path& f) { fs::remove(f / "2"); },
       "snapshot " + hash + ": No such file or directory (os error 2)"},
      {"folder missing", [](const fs::path& f) { fs::remove_all(f); },
       "snapshot " + hash + ": No such file or directory (os error 2)"},
      {"file altered, same size", [](const fs::path& f) { testing::write_bytes(f / "1", "NOTES"); },
       "snapshot " + hash + " is damaged: "},
      {"file truncated", [](const fs::path& f) { testing::write_bytes(f / "0", ""); },
       "snapshot " + hash + " is damaged: "},
      {"file replaced by a link",
       [](const fs::path& f) {
         fs::remove(f / "1");
         fs::create_symlink("/etc/hostname", f / "1");
       },
       "snapshot " + hash + ": "},
      {"folder replaced by a file",
       [](const fs::path& f) {
         fs::remove_all(f);
         testing::write_bytes(f, "stray");
       },
       "snapshot " + hash + ": "},
      {"folder replaced by a link",
       [](const fs::path& f) {
         fs::rename(f, f.parent_path() / "elsewhere");
         fs::create_directory_symlink(f.parent_path() / "elsewhere", f);
       },
       "snapshot " + hash + ": "},
      {"extra file", [](const fs::path& f) { testing::write_bytes(f / "4", "extra"); }, ""},
  };
  ASSERT_TRUE(store_snapshot(*engine_, bundle));
  ASSERT_TRUE(engine_->db().run("UPDATE snapshots SET created_at = 7"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage(folder(hash));
    auto loaded = load_snapshot(*engine_, hash);
    if (c.load_error.empty()) {
      EXPECT_TRUE(loaded.has_value());
    } else {
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error().kind(), ErrorKind::Internal);
      EXPECT_EQ(loaded.error().message().substr(0, c.load_error.size()), c.load_error) << loaded.error().message();
    }
    auto stored = store_snapshot(*engine_, bundle);
    ASSERT_TRUE(stored.has_value()) << stored.error().text();
    expect_loads(bundle);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder(hash))));
    EXPECT_EQ(created_at(hash), "7");  // the row is never rewritten
    fs::remove_all(state_.path() / "snapshots" / "elsewhere");
  }
}

TEST_F(Snapshots, FolderWithoutRowIsMissingUntilStored) {
  const auto bundle = sample_bundle();
  const std::string hash = bundle.hash();
  ASSERT_TRUE(store_snapshot(*engine_, bundle));
  ASSERT_TRUE(engine_->db().run("DELETE FROM snapshots"));
  testing::write_bytes(folder(hash) / "0", "left over from an interrupted store");

  auto loaded = load_snapshot(*engine_, hash);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "snapshot " + hash + " is missing");

  ASSERT_TRUE(store_snapshot(*engine_, bundle));
  expect_loads(bundle);
  EXPECT_NE(created_at(hash), "<no row>");
}

TEST_F(Snapshots, RefusedManifestIsReported) {
  const auto bundle = sample_bundle();
  ASSERT_TRUE(store_snapshot(*engine_, bundle));
  ASSERT_TRUE(engine_->db().run("UPDATE snapshots SET manifest = ?1", Blob{"{\"format\":"}));
  auto loaded = load_snapshot(*engine_, bundle.hash());
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message().rfind("snapshot manifest: ", 0), 0u) << loaded.error().message();
}

TEST_F(Snapshots, HashesOutsideTheStoreAreRefused) {
  const std::string never = std::string(64, 'a');
  auto missing = load_snapshot(*engine_, never);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "snapshot " + never + " is missing");

  // Texts that are no hash never form a path under snapshots/.
  for (std::string text : {std::string(".."), std::string("../../etc"), std::string(64, 'A'),
                           std::string(63, 'a'), std::string(65, 'a'), std::string(62, 'a') + "/x"}) {
    auto refused = load_snapshot(*engine_, text);
    ASSERT_FALSE(refused.has_value()) << text;
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidInput) << text;
  }
}

TEST_F(Snapshots, TemporaryFoldersOfEarlierStoresAreLeftAlone) {
  const fs::path leftover = state_.path() / "snapshots" / ".tmp-00000000-0000-4000-8000-000000000000";
  fs::create_directory(leftover);
  testing::write_bytes(leftover / "0", "partial");
  const auto bundle = sample_bundle();
  ASSERT_TRUE(store_snapshot(*engine_, bundle));
  EXPECT_EQ(testing::read_bytes(leftover / "0"), "partial");
  expect_loads(bundle);
}

TEST_F(Snapshots, FailedStoreRemovesItsTemporaryAndTheNextStoreSucceeds) {
  const auto bundle = sample_bundle();
  struct Case {
    fault::Point point;
    int error;
    unsigned skip;
  };
  const Case cases[] = {
      {fault::Point::Write, ENOSPC, 1},           // a file part-way through
      {fault::Point::Fsync, ENOSPC, 0},           // flushing a written file
      {fault::Point::RenameNoReplace, EIO, 0},    // moving the folder into place
  };
  for (const auto& c : cases) {
    fault::Scope faults;
    fault::inject(c.point, c.error, c.skip);
    auto failed = store_snapshot(*engine_, bundle);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(temporaries(state_.path()), std::vector<std::string>{}) << failed.error().text();
    EXPECT_FALSE(fs::exists(folder(bundle.hash())));
  }
  ASSERT_TRUE(store_snapshot(*engine_, bundle));
  expect_loads(bundle);
}

// A real full disk: the state folder on a 1 MiB tmpfs mounted in a private
// mount namespace of a child process. The child reports by exit status.
TEST(SnapshotsOnAFullDisk, FailedStoreLeavesNoTemporaryAndStoringWorksOnceSpaceIsFreed) {
  TempDir dir;
  const fs::path mount_point = dir / "volume";
  fs::create_directory(mount_point);
  constexpr int kCannotMount = 77;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves through _exit only, so no test machinery runs twice.
    const bool privileged = ::geteuid() == 0;
    if (::unshare(privileged ? CLONE_NEWNS : CLONE_NEWNS | CLONE_NEWUSER) != 0) ::_exit(kCannotMount);
    if (!privileged) {
      const std::string map = "0 " + std::to_string(::getuid()) + " 1";
      testing::write_bytes("/proc/self/setgroups", "deny");
      testing::write_bytes("/proc/self/uid_map", map);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
      ::_exit(kCannotMount);
    auto engine = Engine::open(mount_point / "state");
    if (!engine) ::_exit(10);
    // Fill the volume to the last block.
    const fs::path filler = mount_point / "filler";
    {
      std::FILE* out = std::fopen(filler.c_str(), "wb");
      if (out == nullptr) ::_exit(11);
      const std::string block(4096, 'f');
      while (std::fwrite(block.data(), 1, block.size(), out) == block.size() && std::fflush(out) == 0) {
      }
      std::fclose(out);
    }
    auto bundle = contracts::Bundle::from_files({
        {"SKILL.md", "---\nname: big\ndescription: big\n---\n", false},
        {"data.bin", std::string(256 * 1024, 'd'), false},
    });
    if (!bundle) ::_exit(12);
    if (store_snapshot(*engine, *bundle)) ::_exit(13);  // the disk was full
    if (!temporaries(mount_point / "state").empty()) ::_exit(14);
    fs::remove(filler);
    if (!store_snapshot(*engine, *bundle)) ::_exit(15);
    auto loaded = load_snapshot(*engine, bundle->hash());
    if (!loaded || loaded->contents() != bundle->contents()) ::_exit(16);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotMount) GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here";
  // 13: the store succeeded on a full disk; 14: a temporary was left; 15/16:
  // the store after freeing space failed or loaded back wrong.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zevaved_core::install

// `zevaved status --state <dir>` end to end: the real program on real state
// directories.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "test_support.h"
#include "zevaved_core/engine.h"

namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StatusCommand, NewDirectoryIsCreatedAndReported) {
  Scratch scratch;
  const fs::path state = scratch.path / "profile" / "state";
  auto run = run_zevaved({"status", "--state", state.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "State " + state.string() + "\n");
  EXPECT_EQ(run.err, "");

  struct stat st{};
  ASSERT_EQ(::stat(state.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::is_regular_file(state / "engine.lock"));
  EXPECT_TRUE(fs::is_directory(state / "snapshots"));
  EXPECT_TRUE(fs::is_directory(state / "recovery"));
  // Bytes 18 and 19 of the header are 2 for a database in WAL mode.
  const std::string header = file_bytes(state / "state.sqlite3").substr(0, 100);
  ASSERT_EQ(header.size(), 100u);
  EXPECT_EQ(header[18], 2);
  EXPECT_EQ(header[19], 2);

  auto as_json = run_zevaved({"status", "--state", state.string(), "--json"});
  EXPECT_EQ(as_json.status, 0);
  EXPECT_EQ(as_json.out, R"({"ok":true,"result":{"operations":[]},"schema":"zevaved.cli.preview.v0"})"
                         "\n");

  auto engine = zevaved_core::Engine::open(state);
  ASSERT_TRUE(engine.has_value());
  auto version = engine->db().prepare("SELECT value FROM meta WHERE key = 'schema_version'");
  ASSERT_TRUE(version && version->step().value_or(false));
  EXPECT_EQ(version->column_text(0), "7");
}

TEST(StatusCommand, OperationsAreListedOldestFirst) {
  Scratch scratch;
  const fs::path state = scratch.path / "state";
  {
    auto engine = zevaved_core::Engine::open(state);
    ASSERT_TRUE(engine.has_value());
    ASSERT_TRUE(engine->db().exec(
        "INSERT INTO snapshots VALUES ('h', x'00', 1);"
        "INSERT INTO reviews (review_id, bundle_hash, root_path, root_identity, name, created_at, expires_at, state) "
        "VALUES ('rev', 'h', '/lib', 'i', 'demo', 1, 2, 'applied');"
        "INSERT INTO operations (op_id, review_id, root_path, root_identity, name, bundle_hash, txn, phase, detail, "
        "created_at, updated_at) VALUES "
        "('op-2', 'rev', '/lib', 'i', 'demo', 'h', 't', 'recovery_required', 'kept at /x', 2, 2),"
        "('op-1', 'rev', '/lib', 'i', 'demo', 'h', 't', 'complete', NULL, 1, 1);"));
  }
  auto run = run_zevaved({"status", "--state", state.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "State " + state.string() + "\n" +
                         "op-1 complete          /lib/demo\n"
                         "op-2 recovery_required /lib/demo\n");

  auto as_json = run_zevaved({"--json", "status", "--state", state.string()});
  EXPECT_EQ(as_json.out,
            R"({"ok":true,"result":{"operations":[)"
            R"({"bundleHash":"h","destination":"/lib/demo","detail":null,"operationId":"op-1","phase":"complete","reviewId":"rev"},)"
            R"({"bundleHash":"h","destination":"/lib/demo","detail":"kept at /x","operationId":"op-2","phase":"recovery_required","reviewId":"rev"}]},)"
            R"("schema":"zevaved.cli.preview.v0"})"
            "\n");
}

TEST(StatusCommand, SecondProcessIsRefusedAsBusy) {
  Scratch scratch;
  const fs::path state = scratch.path / "state";
  auto held = zevaved_core::Engine::open(state);  // this process holds the lease
  ASSERT_TRUE(held.has_value());
  auto run = run_zevaved({"status", "--state", state.string()});
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "zevaved: busy: another zevaved process owns " + state.string() + "\n");
}

TEST(StatusCommand, NewerSchemaIsRefusedUnchanged) {
  Scratch scratch;
  const fs::path state = scratch.path / "state";
  {
    auto engine = zevaved_core::Engine::open(state);
    ASSERT_TRUE(engine.has_value());
    ASSERT_TRUE(engine->db().exec("UPDATE meta SET value = '8'"));
  }
  const std::string before = file_bytes(state / "state.sqlite3");
  auto run = run_zevaved({"status", "--state", state.string()});
  EXPECT_EQ(run.status, 7);
  EXPECT_EQ(run.err,
            "zevaved: incompatible state: state schema 8 needs a newer zevaved (this binary writes schema 7)\n");
  EXPECT_EQ(file_bytes(state / "state.sqlite3"), before);
}

}  // namespace

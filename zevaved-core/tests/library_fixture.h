#pragma once
// A state directory and a library folder for the library tests, with helpers
// to make skill folders and to read what the engine recorded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/library/library.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::testing {

namespace fs = std::filesystem;

struct EventRow {
  std::string subject, kind;
  std::optional<std::string> old_value, new_value;
  bool operator==(const EventRow&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const EventRow& e) {
  return out << "{" << e.subject << " " << e.kind << " " << e.old_value.value_or("NULL") << " -> "
             << e.new_value.value_or("NULL") << "}";
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(lib);
    auto opened = Engine::open(dir / "state");
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    engine.emplace(std::move(*opened));
  }

  Engine& eng() { return *engine; }

  // A skill folder with a SKILL.md and any further files (path, bytes).
  static void make_skill(const fs::path& folder, std::vector<std::pair<std::string, std::string>> more = {}) {
    write_file(folder / "SKILL.md", "# " + folder.filename().string() + "\n");
    for (const auto& [path, bytes] : more) write_file(folder / path, bytes);
  }

  // Removes a folder and makes a new, empty one at the same path at once.
  // The file system reuses the inode number and stamps birth times with a
  // coarse clock; where it reports inode generations, the witness tells the
  // two apart all the same. Where it does not (tmpfs), the folder is made
  // again a clock tick later until its witness differs.
  static void recreate(const fs::path& folder) {
    const auto before = witness(folder);
    fs::remove_all(folder);
    fs::create_directory(folder);
    for (int tries = 0; tries < 10 && witness(folder) == before; ++tries) {
      fs::remove(folder);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      fs::create_directory(folder);
    }
  }

  // The live witness of a folder.
  static zevaved_platform::NodeId witness(const fs::path& folder) {
    auto root = zevaved_platform::Root::open(folder);
    EXPECT_TRUE(root.has_value()) << folder;
    return root ? root->identity() : zevaved_platform::NodeId{};
  }

  std::string one(const std::string& sql) {
    auto stmt = eng().db().prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    if (!stmt) return "<error>";
    auto row = stmt->step();
    if (!row || !*row) return "<none>";
    return stmt->is_null(0) ? "NULL" : stmt->column_text(0);
  }

  std::vector<EventRow> events() {
    std::vector<EventRow> rows;
    auto stmt = eng().db().prepare("SELECT subject, kind, old_value, new_value FROM identity_events ORDER BY seq");
    EXPECT_TRUE(stmt.has_value());
    while (stmt && stmt->step().value_or(false))
      rows.push_back({stmt->column_text(0), stmt->column_text(1), stmt->column_optional_text(2),
                      stmt->column_optional_text(3)});
    return rows;
  }

  std::string add_root(const fs::path& path) {
    auto report = eng().add_root(path);
    EXPECT_TRUE(report.has_value()) << report.error().text();
    return report ? report->root_id : std::string();
  }

  std::string adopt(const fs::path& root, const std::string& name) {
    auto report = eng().adopt(root, name);
    EXPECT_TRUE(report.has_value()) << report.error().text();
    return report && report->local_id ? *report->local_id : std::string();
  }

  // An install operation left unfinished, as a crash would leave it.
  void leave_open_operation() {
    ASSERT_TRUE(eng().db().exec("PRAGMA foreign_keys = OFF").has_value());
    ASSERT_TRUE(eng().db()
                    .run("INSERT INTO operations (op_id, review_id, root_path, root_identity, name, bundle_hash, "
                         "txn, phase, created_at, updated_at) VALUES ('op-1', 'r', '/x', '-', 'n', 'h', 't', "
                         "'staged', 1, 1)")
                    .has_value());
    ASSERT_TRUE(eng().db().exec("PRAGMA foreign_keys = ON").has_value());
  }

  static mode_t mode_of(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  TempDir dir;
  const fs::path lib = dir / "lib";
  std::optional<Engine> engine;
};

// The error text of a failed result, or "<ok>".
template <class T>
std::string failure(const std::expected<T, Error>& result) {
  return result ? std::string("<ok>") : result.error().text();
}

}  // namespace zevaved_core::testing

#pragma once
// A state directory, a library root and a folder of skill sources for the
// install tests, with the helpers that read back what an install left.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.h"
#include "zevaved_core/db.h"
#include "zevaved_core/engine.h"
#include "zevaved_platform/fault.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::testing {

namespace fs = std::filesystem;

struct SkillFile {
  std::string path;
  std::string contents;
  bool executable = false;
};

// The skill that installs put in place, and the one they replace.
inline const std::vector<SkillFile> kNewSkill = {
    {"SKILL.md", "---\nname: demo\ndescription: new\n---\nNew body.\n"},
    {"notes/usage.md", "how to use it\n"},
    {"scripts/run.sh", "#!/bin/sh\necho new\n", true},
};
inline const std::vector<SkillFile> kPriorSkill = {
    {"SKILL.md", "---\nname: demo\ndescription: old\n---\nOld body.\n"},
    {"old.md", "only in the prior version\n"},
    {"scripts/run.sh", "#!/bin/sh\necho old\n", true},
};

class InstallTest : public ::testing::Test {
 public:
  void SetUp() override { open(); }

  void open() {
    auto opened = Engine::open(state_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    engine_.emplace(std::move(*opened));
  }
  void close() { engine_.reset(); }
  Engine& engine() { return *engine_; }

  // Writes the files as a folder, replacing what was there.
  static fs::path write_folder(const fs::path& dir, const std::vector<SkillFile>& files) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& f : files) {
      write_file(dir / f.path, f.contents);
      fs::permissions(dir / f.path, f.executable ? fs::perms(0755) : fs::perms(0644), fs::perm_options::replace);
    }
    return dir;
  }
  fs::path source(const std::vector<SkillFile>& files = kNewSkill, const std::string& name = "demo") {
    return write_folder(src_.path() / name, files);
  }
  fs::path destination(const std::string& name = "demo") const { return lib_.path() / name; }

  install::InstallReview review(const std::vector<SkillFile>& files = kNewSkill, const std::string& name = "demo") {
    auto made = engine().review_install(install::ReviewSource::folder(source(files, name)), lib_.path(), std::nullopt,
                                        std::nullopt);
    EXPECT_TRUE(made.has_value()) << made.error().text();
    return made.value_or(install::InstallReview{});
  }

  // The tree digest of a folder; empty when nothing is there.
  static std::string digest(const fs::path& dir) {
    auto root = zevaved_platform::Root::open(dir.parent_path());
    if (!root) return "(no parent)";
    auto fp = root->fingerprint(dir.filename().native());
    if (!fp) return "(unreadable: " + fp.error().text() + ")";
    return *fp ? (*fp)->digest : std::string();
  }
  static std::string digest_of(const std::vector<SkillFile>& files) {
    std::vector<zevaved_contracts::BundleFile> bundle_files;
    for (const auto& f : files) bundle_files.push_back({f.path, f.contents, f.executable});
    auto bundle = zevaved_contracts::Bundle::from_files(std::move(bundle_files));
    return bundle ? zevaved_platform::bundle_tree_digest(bundle->manifest().entries()) : "(inadmissible)";
  }

  // The first column of every row of a query.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    auto stmt = engine().db().prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    while (stmt && stmt->step().value_or(false)) out.push_back(stmt->is_null(0) ? "NULL" : stmt->column_text(0));
    return out;
  }
  std::string one(const std::string& sql) {
    auto rows = column(sql);
    return rows.size() == 1 ? rows[0] : "(" + std::to_string(rows.size()) + " rows)";
  }

  // Transaction folders left in the library root.
  std::vector<std::string> transaction_folders() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(lib_.path()))
      if (e.path().filename().string().starts_with(".zevaved-txn-")) out.push_back(e.path().filename().string());
    return out;
  }

  TempDir state_, lib_, src_;
  std::optional<Engine> engine_;
  zevaved_platform::fault::Scope faults_;
};

}  // namespace zevaved_core::testing

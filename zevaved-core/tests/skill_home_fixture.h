#pragma once
// A home folder with the agents' skill folders and an engine beside it, for
// the tests of skill operations: HOME points at the temporary home while a
// test runs, so nothing reaches the real one. With helpers to read rows and
// to interrupt an operation at every journal moment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kill_points.h"
#include "temp_dir.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/library/listing.h"

namespace zevaved_core::testing {

namespace fs = std::filesystem;

class SkillHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::canonical(dir.path());
    home = base / "home";
    fs::create_directories(home);
    if (const char* old = std::getenv("HOME")) saved_home = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  void TearDown() override {
    engine.reset();
    if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
    else ::unsetenv("HOME");
  }

  fs::path state() const { return base / "state"; }
  void open() {
    engine.reset();
    auto opened = Engine::open(state());
    ASSERT_TRUE(opened) << opened.error().text();
    engine.emplace(std::move(*opened));
  }

  manage::LibraryListing list() {
    auto listing = engine->list_library(manage::Layout(home), {});
    EXPECT_TRUE(listing) << listing.error().text();
    return listing ? std::move(*listing) : manage::LibraryListing{};
  }

  // The folders the library looks in, as a removal is given them.
  std::vector<fs::path> library_folders() {
    auto folders = engine->library_folders(manage::Layout(home), {});
    EXPECT_TRUE(folders) << folders.error().text();
    return folders ? std::move(*folders) : std::vector<fs::path>{};
  }

  // Rows of a query of `columns` columns, each as its values joined by "|".
  std::vector<std::string> rows(const std::string& sql, int columns = 1) {
    std::vector<std::string> out;
    auto stmt = engine->db().prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    while (stmt && stmt->step().value_or(false)) {
      std::string row;
      for (int c = 0; c < columns; ++c) row += (stmt->is_null(c) ? std::string("NULL") : stmt->column_text(c)) + "|";
      out.push_back(row);
    }
    return out;
  }
  // The one value of a one-row, one-column query.
  std::string value(const std::string& sql) {
    auto all = rows(sql);
    EXPECT_EQ(all.size(), 1u) << sql;
    return all.empty() ? std::string() : all[0].substr(0, all[0].size() - 1);
  }

  // Runs `body` in a child killed at each of its journal moments in turn;
  // after each kill, recovery must give back what `snapshot` showed before.
  // Each run starts from what the recovery of the one before left, so the
  // folders keep their identities as a real interruption would leave them.
  void kill_everywhere(const std::function<bool(Engine&)>& body, const std::function<std::string()>& snapshot,
                       int at_least) {
    const std::string before = snapshot();
    auto run = [&] {
      auto e = Engine::open(state());
      return e && body(*e);
    };
    int moments = 0;
    for (int k = 1;; ++k) {
      engine.reset();
      const bool killed = interrupted(run, k);
      open();
      if (!killed) break;
      moments = k;
      auto recovered = manage::journal::recover_journals(*engine);
      ASSERT_TRUE(recovered) << "killed at " << k << ": " << recovered.error().text();
      ASSERT_EQ(snapshot(), before) << "killed at " << k;
    }
    EXPECT_GE(moments, at_least);
    EXPECT_NE(snapshot(), before);
  }

  TempDir dir;
  fs::path base, home;
  std::optional<Engine> engine;
  std::optional<std::string> saved_home;
};

}  // namespace zevaved_core::testing

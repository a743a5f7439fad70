#pragma once
// What the journal tests share: an engine over a fresh state directory beside
// a folder of user files, and recorders for the steps that changes outside
// the journal core record themselves (each appends its step and stores the
// record before it acts, like every journaled change).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "temp_dir.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/db.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/agents/codex_config.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::testing {

namespace fs = std::filesystem;
namespace journal = manage::journal;

class JournalFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::canonical(dir_.path());
    lib_ = base_ / "lib";
    fs::create_directories(lib_);
    open_engine();
  }

  void open_engine() {
    engine_.reset();
    auto opened = Engine::open(base_ / "state");
    ASSERT_TRUE(opened) << opened.error().text();
    engine_.emplace(std::move(*opened));
  }
  void close_engine() { engine_.reset(); }

  Engine& engine() { return *engine_; }
  const fs::path& lib() const { return lib_; }
  fs::path state() const { return base_ / "state"; }
  fs::path journals() const { return state() / "library/journals"; }

  std::vector<journal::JournalRecord> stored() {
    auto records = journal::open_journals(engine());
    EXPECT_TRUE(records) << records.error().text();
    return records.value_or(std::vector<journal::JournalRecord>{});
  }
  std::size_t rows() {
    auto stmt = engine().db().prepare("SELECT COUNT(*) FROM file_journals").value();
    EXPECT_TRUE(stmt.step().value_or(false));
    return static_cast<std::size_t>(stmt.column_int(0));
  }
  std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
  fs::path base_;
  fs::path lib_;
  std::optional<Engine> engine_;
};

inline std::string slurp(const fs::path& p) { return read_bytes(p); }

inline std::uint32_t mode_bits(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// --- Recorders of the steps a skill operation records itself.

// Stores the record with its new last step; the action follows.
inline std::expected<void, Error> stored(Engine& engine, journal::Journal& j) {
  if (auto p = journal::persist(engine, j.record); !p) return p;
  zevaved_platform::fault::crash_point("persisted");
  return {};
}

inline std::expected<void, Error> acted(std::expected<void, Error> result) {
  if (result) zevaved_platform::fault::crash_point("acted");
  return result;
}

// Replaces or creates the file, keeping its previous bytes as the journal's
// backup "file-<n>".
inline std::expected<void, Error> write_step(Engine& engine, journal::Journal& j, const fs::path& path,
                                             const std::string& bytes) {
  journal::WriteFile step{path, std::nullopt, std::nullopt, zevaved_contracts::sha256_hex(bytes)};
  if (fs::exists(fs::symlink_status(path))) {
    const std::string old = read_bytes(path);
    step.backup = journal::backup_name(j.record.steps.size());
    step.old_sha = zevaved_contracts::sha256_hex(old);
    if (auto w = manage::ops::write_atomic(j.dir / *step.backup, old); !w) return w;
  }
  j.record.steps.push_back(step);
  if (auto p = stored(engine, j); !p) return p;
  return acted(manage::ops::write_atomic(path, bytes));
}

inline std::expected<void, Error> link_step(Engine& engine, journal::Journal& j, const fs::path& target,
                                            const fs::path& link) {
  j.record.steps.push_back(journal::MakeLink{link, target});
  if (auto p = stored(engine, j); !p) return p;
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  if (ec) return std::unexpected(Error::internal(ec.message()));
  return acted({});
}

// A new tree recorded first without a fingerprint, made, then fingerprinted.
inline std::expected<void, Error> tree_step(Engine& engine, journal::Journal& j, const fs::path& path,
                                            const std::map<std::string, std::string>& files) {
  j.record.steps.push_back(journal::NewTree{path, std::nullopt});
  if (auto p = stored(engine, j); !p) return p;
  for (const auto& [rel, bytes] : files) write_file(path / rel, bytes);
  zevaved_platform::fault::crash_point("acted");
  auto listing = journal::tree_listing(path);
  if (!listing) return std::unexpected(Error::internal(listing.error().text()));
  std::get<journal::NewTree>(j.record.steps.back()).fingerprint = *listing;
  return stored(engine, j);
}

// Switches the skill's Codex entry, keeping the rest of the file's bytes.
inline std::expected<void, Error> codex_entry_step(Engine& engine, journal::Journal& j, const fs::path& home,
                                                   const fs::path& skill_md, std::optional<bool> wanted) {
  const fs::path config = manage::ops::codex_config_path(home);
  auto text = manage::ops::read_codex_config_text(config);
  if (!text) return std::unexpected(text.error());
  auto before = manage::ops::parse_codex_config(*text, home, skill_md);
  if (!before) return std::unexpected(before.error());
  auto edited = manage::setup::edit_codex_config(*text, home, skill_md, wanted);
  if (!edited) return std::unexpected(edited.error());
  auto after = manage::ops::parse_codex_config(*edited, home, skill_md);
  if (!after) return std::unexpected(after.error());
  j.record.steps.push_back(journal::CodexEntry{config, home, skill_md, *before, *after});
  if (auto p = stored(engine, j); !p) return p;
  return acted(manage::ops::write_atomic(config, *edited));
}

inline std::expected<void, Error> plugin_step(Engine& engine, journal::Journal& j, const fs::path& config,
                                              const std::string& selector, std::optional<bool> wanted) {
  auto text = manage::ops::read_codex_config_text(config);
  if (!text) return std::unexpected(text.error());
  auto before = manage::ops::codex_plugin_enabled(*text, selector);
  if (!before) return std::unexpected(before.error());
  auto edited = manage::ops::set_codex_plugin_entry(*text, selector, wanted);
  if (!edited) return std::unexpected(edited.error());
  j.record.steps.push_back(journal::CodexPlugin{config, selector, *before, wanted});
  if (auto p = stored(engine, j); !p) return p;
  return acted(manage::ops::write_atomic(config, *edited));
}

// The forward statement and the record holding its undo commit together.
inline std::expected<void, Error> db_step(Engine& engine, journal::Journal& j, const journal::Sql& forward,
                                          const journal::Sql& undo) {
  auto tx = Transaction::begin(engine.db());
  if (!tx) return std::unexpected(tx.error());
  if (auto r = journal::run_sql(engine.db(), {forward}); !r) return r;
  j.record.steps.push_back(journal::Db{{undo}});
  if (auto p = journal::persist(engine, j.record); !p) {
    j.record.steps.pop_back();
    return p;
  }
  return acted(tx->commit());
}

}  // namespace zevaved_core::testing

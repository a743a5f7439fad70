// Journaled edits of Codex's config.toml: plugin switches and skill entries.
#include "zevaved_core/agents/codex_changes.h"

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>

#include "../journal/journal_fs.h"
#include "../journal/journal_internal.h"
#include "../names/paths.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_core/agents/codex_config.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/journal/journal_steps.h"
#include "zevaved_core/names/names.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_core/uuid.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::manage {

namespace fs = std::filesystem;
namespace fsx = journal::fsx;

namespace {

constexpr std::size_t kPluginNameMax = 200;

// "<16-digit milliseconds>-<uuid>.toml": names sort by the time they were
// written.
std::expected<std::string, Error> backup_name() {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%016lld", static_cast<long long>(ops::now_ms()));
  return std::string(stamp) + "-" + ZV_TRY(random_uuid()) + ".toml";
}

// Keeps the configuration text as it was before a change. Empty text is
// never kept: there is nothing to restore from it.
std::expected<void, Error> keep_backup(Engine& engine, std::string_view text, bool prune) {
  if (text.empty()) return {};
  if (auto made = journal::detail::make_state_dirs(engine, kConfigBackupsRel); !made)
    return std::unexpected(Error::internal(fsx::io_text(made.error())));
  const std::string name = ZV_TRY(backup_name());
  ZV_TRY(journal::detail::write_state_file(engine, std::string(kConfigBackupsRel) + "/" + name, text));
  if (!prune) return {};
  // Only the newest copies are worth keeping; failing to prune loses nothing.
  auto names = engine.root().names(kConfigBackupsRel);
  if (!names || names->size() <= kConfigBackupsKept) return {};
  for (std::size_t i = 0; i + kConfigBackupsKept < names->size(); ++i)
    (void)engine.root().remove_file(std::string(kConfigBackupsRel) + "/" + (*names)[i]);
  return {};
}

// The final check and write shared by both kinds of change: the file must
// still hold the text the new one was computed from.
std::expected<void, Error> write_config(const fs::path& file, std::string_view read, std::string_view edited) {
  ZV_TRY(ops::check_codex_config_unchanged(file, read));
  ZV_TRY(ops::write_atomic(file, edited));
  zevaved_platform::fault::crash_point("acted");
  return {};
}

bool plugin_name_writable(std::string_view name) {
  if (name.empty() || name.size() > kPluginNameMax) return false;
  for (char c : name)
    if (c == '\0' || c == '\n' || c == '"') return false;
  return true;
}

// A linked configuration is usable for a skill entry when it leads to a
// regular file, or to a missing file in an existing folder (which the write
// creates).
bool usable_link_target(const fs::path& file) {
  struct stat st{};
  if (::stat(file.c_str(), &st) == 0) return S_ISREG(st.st_mode);
  auto folder = paths::parent(file);
  return folder && ::stat(folder->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

fs::path codex_effective_file(const fs::path& config) {
  auto content = fsx::read_link(config);
  if (!content) return config;
  fs::path target(*content);
  if (target.is_relative()) target = paths::parent(config).value_or(fs::path()) / target;
  return ops::resolve_path(target);
}

std::expected<void, Error> prepare_codex_config(Engine& engine, journal::Journal& journal, const fs::path& home,
                                                const fs::path& skill_md, std::optional<bool> wanted) {
  const fs::path config = ops::codex_config_path(home);
  fs::path file = config;
  if (ops::is_link(config)) {
    file = codex_effective_file(config);
    if (!usable_link_target(file))
      return std::unexpected(Error::unsupported(zevaved_platform::display_path(config) + " links to " + zevaved_platform::display_path(file) +
                                                std::string(kConfigLinkUnusable)));
  } else {
    ZV_TRY(journal::step_create_dir(engine, journal, *paths::parent(config)));
  }

  const std::string text = ZV_TRY(ops::read_codex_config_text(file));
  const std::optional<bool> before = ZV_TRY(ops::parse_codex_config(text, home, skill_md));
  // Codex sees every skill of the shared folder that no entry switches off.
  if (!before && wanted != false) return {};
  const std::string edited = ZV_TRY(setup::edit_codex_config(text, home, skill_md, wanted));
  if (edited == text) return {};
  const std::optional<bool> after = ZV_TRY(ops::parse_codex_config(edited, home, skill_md));

  ZV_TRY(keep_backup(engine, text, true));
  ZV_TRY(journal::record_step(engine, journal, journal::CodexEntry{file, home, skill_md, before, after}));
  return write_config(file, text, edited);
}

}  // namespace zevaved_core::manage

namespace zevaved_core {

std::expected<bool, Error> Engine::set_codex_plugin(const manage::Layout& layout, std::string_view plugin,
                                                    bool enabled) {
  namespace journal = manage::journal;
  using namespace manage;
  ZV_TRY(journal::require_no_pending_journal(*this));
  if (!plugin_name_writable(plugin)) return std::unexpected(Error::invalid_input(std::string(kPluginNameUnwritable)));

  const fs::path config = ops::codex_config_path(layout.home());
  // A dangling link is fine here: the write creates its target.
  const fs::path file = codex_effective_file(config);
  const std::string text = ZV_TRY(ops::read_codex_config_text(file));
  const std::optional<bool> before = ZV_TRY(ops::codex_plugin_enabled(text, plugin));
  const std::string edited = ZV_TRY(ops::set_codex_plugin_entry(text, plugin, enabled));
  if (edited == text) return false;

  auto j = ZV_TRY(journal::begin(*this, kCodexPluginTitle));
  auto steps = [&]() -> std::expected<void, Error> {
    if (paths::same(file, config)) ZV_TRY(journal::step_create_dir(*this, j, *paths::parent(config)));
    ZV_TRY(keep_backup(*this, text, false));
    ZV_TRY(journal::record_step(*this, j, journal::CodexPlugin{file, std::string(plugin), before, enabled}));
    return write_config(file, text, edited);
  };
  if (auto done = steps(); !done) return std::unexpected(journal::rollback(*this, std::move(j), done.error()));
  ZV_TRY(journal::finish(*this, std::move(j)));
  return true;
}

}  // namespace zevaved_core

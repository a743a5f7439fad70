#pragma once
// Codex's user configuration `<home>/.codex/config.toml`: reading the per-skill
// (`skills.config`) and per-plugin (`plugins.<id>.enabled`) switches, and
// editing them. Edits change only the entries they name; every other byte of
// the file (layout, comments, unrelated tables) stays as it was. The TOML
// library stays behind this header.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_core/error.h"

namespace zevaved_core::manage::ops {

inline constexpr std::string_view kCodexConfigChanged =
    "the Codex configuration changed while it was being saved; try again";
inline constexpr std::string_view kUnexpectedPluginsKey = "this Codex config has an unexpected plugins key";
inline constexpr std::string_view kUnexpectedPluginEntry = "this Codex config has an unexpected plugin entry";

// The most that is read of `config.toml`: a few kilobytes in use.
inline constexpr std::uint64_t kCodexConfigLimit = 4'000'000;

// `<home>/.codex/config.toml`.
std::filesystem::path codex_config_path(const std::filesystem::path& home);

// The file's text; the empty text when it does not exist. A pipe, socket or
// device in its place, or a file larger than kCodexConfigLimit, is never
// read: "unsupported" with the message "{file}: {why}" (the platform's
// refusal). Any other read failure, a file that is not UTF-8 among them, is
// "config.toml: {}".
std::expected<std::string, Error> read_codex_config_text(const std::filesystem::path& path);

// Succeeds when the file still holds `expected` (a missing file holds the
// empty text); otherwise "busy", so that a change made meanwhile by Codex or
// the user is never overwritten.
std::expected<void, Error> check_codex_config_unchanged(const std::filesystem::path& path,
                                                        std::string_view expected);

// One `skills.config` element: its `path`, and `enabled` when it is a boolean.
struct CodexSkillEntry {
  std::string path;
  std::optional<bool> enabled;
  bool operator==(const CodexSkillEntry&) const = default;
};

// A parsed configuration.
class CodexDocument {
 public:
  // "config.toml: {}" (invalid input) with the parser's message.
  static std::expected<CodexDocument, Error> parse(std::string_view text);
  CodexDocument(CodexDocument&&) noexcept;
  CodexDocument& operator=(CodexDocument&&) noexcept;
  ~CodexDocument();

  // `plugins.<id>.enabled` when it is a boolean.
  std::optional<bool> plugin_enabled(std::string_view plugin_id) const;

  struct Impl;

 private:
  friend std::vector<CodexSkillEntry> codex_skill_entries(const CodexDocument& document);
  explicit CodexDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The document at the path; nothing when the file does not exist. Fails as
// read_codex_config_text does, or with the parser's "config.toml: {}".
std::expected<std::optional<CodexDocument>, Error> load_codex_document(const std::filesystem::path& path);

// The `skills.config` entries in file order, from an array of tables or an
// inline array of inline tables; elements without a text `path` are skipped.
std::vector<CodexSkillEntry> codex_skill_entries(const CodexDocument& document);

// The Codex setting of the skill whose SKILL.md is at `skill_md`: nothing when
// no entry names it (by the SKILL.md path or its folder, "~/" meaning `home`),
// otherwise the first matching entry's `enabled` (true when absent).
std::expected<std::optional<bool>, Error> parse_codex_config(std::string_view text,
                                                             const std::filesystem::path& home,
                                                             const std::filesystem::path& skill_md);

// The complete new text of `<home>/.codex/config.toml` that makes the skill
// available to Codex or not; nothing when the file needs no change. Does not
// write.
std::expected<std::optional<std::string>, Error> read_codex_config(const std::filesystem::path& home,
                                                                   const std::filesystem::path& skill_md,
                                                                   bool available);

// `plugins.<id>.enabled` when it is a boolean; nothing otherwise.
std::expected<std::optional<bool>, Error> codex_plugin_enabled(std::string_view text,
                                                               std::string_view plugin_id);

// The text with `plugins.<id>.enabled` set to the value (the plugin's table,
// and `plugins`, added when missing), or for nothing with that key removed and
// the plugin's table removed when it is left empty.
std::expected<std::string, Error> set_codex_plugin_entry(std::string_view text, std::string_view plugin_id,
                                                         std::optional<bool> enabled);

}  // namespace zevaved_core::manage::ops

namespace zevaved_core::manage::setup {

inline constexpr std::string_view kCompactSkillsTable =
    "this Codex config uses a compact skills table; change the availability in Codex settings (it is "
    "not rewritten)";
inline constexpr std::string_view kUnexpectedSkillsKey = "unexpected skills key";
inline constexpr std::string_view kUnexpectedSkillsConfig = "unexpected skills.config";

// Whether a `skills.config` entry whose `path` is `entry_path` names the
// target: "~/" at its start stands for `home`, the result is resolved when it
// can be, and it must equal the target path or the target folder, component
// by component.
bool codex_entry_matches(const std::filesystem::path& home, const std::filesystem::path& target_path,
                         const std::filesystem::path& target_folder, std::string_view entry_path);

// The configuration text with the skill's `[[skills.config]]` entries brought
// to the wanted state: false or true sets `enabled` on every matching entry
// (an entry is appended when none matches); nothing removes the matching
// entries. Returns the whole new text (equal to the input when nothing had to
// change). A compact (inline) `skills.config` is refused and never rewritten.
std::expected<std::string, Error> edit_codex_config(std::string_view text, const std::filesystem::path& home,
                                                    const std::filesystem::path& target,
                                                    std::optional<bool> wanted);

}  // namespace zevaved_core::manage::setup

// What a choice of agents links where, the checks of the agent folders under
// a library home, and the proof that a link on disk is the one the system
// made.
#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include "../../journal/journal_fs.h"
#include "../../names/paths.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/agents/codex_config.h"
#include "zevaved_core/manage/group_links.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::manage::group_links {

namespace json = zevaved_contracts::json;
namespace fsx = journal::fsx;
using zevaved_contracts::fill;
using zevaved_platform::display_path;

namespace {

constexpr std::string_view kShared = ".agents/skills";
constexpr std::string_view kClaude = ".claude/skills";
constexpr std::string_view kCodexConfig = ".codex/config.toml";

fs::path real_or_joined(const fs::path& path) { return paths::canonical_or_self(path); }

}  // namespace

std::string owner_key(const sync::wire::Account& account, const sync::groups::CollectionKey& key) {
  json::Value collection = json::Value::object();
  collection.add("groupId", key.groupId).add("collectionId", key.collectionId);
  json::Value owner = json::Value::array();
  owner.push(account.accountID).push(account.deviceID).push(std::move(collection));
  return json::write(owner);
}

bool claude_reads_shared(const fs::path& home) {
  return paths::same(real_or_joined(home / kClaude), real_or_joined(home / kShared));
}

std::expected<void, Error> check_choice(const fs::path& home, bool claude, bool codex) {
  if (codex && !claude && claude_reads_shared(home))
    return std::unexpected(Error::unsupported(std::string(kCodexOnlyRefused)));
  return {};
}

std::expected<void, Error> check_agent_roots(const fs::path& home) {
  char* resolved_home = ::realpath(home.c_str(), nullptr);
  if (!resolved_home) return std::unexpected(Error::invalid_input(std::strerror(errno)));
  const std::optional<fs::path> canonical = fs::path(resolved_home);
  ::free(resolved_home);
  for (std::string_view folder : {kShared, kClaude}) {
    const fs::path resolved = ops::resolve_path(home / folder);
    if (!paths::same(resolved, *canonical / kShared) && !paths::same(resolved, *canonical / kClaude))
      return std::unexpected(Error::unsupported(fill(kOutsideAgentRoots, {display_path(home / folder)})));
  }
  if (!paths::same(ops::resolve_path(home / kCodexConfig), *canonical / kCodexConfig))
    return std::unexpected(Error::unsupported(std::string(kCodexOutside)));
  return {};
}

std::expected<LinkPlan, Error> plan_links(const fs::path& home, const fs::path&,
                                          const std::vector<GroupSkill>& skills, bool claude, bool codex) {
  const bool shared_by_claude = claude_reads_shared(home);
  const fs::path shared = ops::resolve_path(home / kShared);
  const fs::path claude_folder = ops::resolve_path(home / kClaude);
  LinkPlan plan;
  for (const GroupSkill& skill : skills) {
    if (codex || (claude && shared_by_claude)) plan.links.push_back({shared / skill.name, skill.folder, std::nullopt});
    if (claude && !codex && shared_by_claude) plan.codex_off.push_back(skill.folder / "SKILL.md");
    if (claude && !shared_by_claude)
      plan.links.push_back({claude_folder / skill.name, skill.folder, std::nullopt});
  }
  return plan;
}

std::expected<std::string, Error> codex_config_text(const fs::path& home) {
  auto text = fsx::read_following(home / kCodexConfig, ops::kCodexConfigLimit);
  if (text) return std::move(*text);
  if (fsx::not_found(text.error())) return std::string();
  return std::unexpected(Error::unsupported(fill(kCodexUnreadable, {fsx::io_text(text.error())})));
}

std::expected<void, Error> check_inspectable(const fs::path& link) {
  auto mode = fsx::look(link);
  if (mode) return {};
  return std::unexpected(Error::unsupported(fill(kCannotInspect, {display_path(link), fsx::io_text(mode.error())})));
}

bool read_link(const fs::path& link, const fs::path& target) {
  auto content = fsx::read_link(link);
  return content && paths::same(fs::path(*content), target);
}

std::optional<zevaved_platform::NodeId> node_of(const fs::path& path) {
  const auto name = paths::file_name(path);
  const auto parent = paths::parent(path);
  if (!name || !parent || parent->empty() || !zevaved_contracts::valid_utf8(*name)) return std::nullopt;
  auto root = zevaved_platform::Root::open(*parent);
  if (!root) return std::nullopt;
  auto identity = root->child_identity(*name);
  if (!identity) return std::nullopt;
  return *identity;
}

bool same_node(const AgentLink& link) {
  if (!read_link(link.link, link.target) || !link.identity) return false;
  const auto recorded = zevaved_platform::NodeId::parse(*link.identity);
  if (!recorded) return false;
  const auto live = node_of(link.link);
  return live && *live == *recorded;
}

bool same_link(const AgentLink& a, const AgentLink& b) {
  return paths::same(a.link, b.link) && paths::same(a.target, b.target);
}

}  // namespace zevaved_core::manage::group_links

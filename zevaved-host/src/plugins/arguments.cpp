// The argument vectors of plugin and marketplace actions. Every user-given
// value that reaches a vector has passed the character rules here, and each
// reaches the tool as one argument of its own: nothing goes through a shell.
#include <algorithm>

#include "zevaved_contracts/try.h"
#include "zevaved_core/names/text.h"
#include "zevaved_host/plugins.h"
#include "zevaved_host/profile.h"

namespace zevaved_host::plugins {

namespace fs = std::filesystem;
using service::RpcError;

namespace {

constexpr std::size_t MAX_SELECTOR_BYTES = 200;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool all_of(std::string_view text, std::string_view extra) {
  return std::ranges::all_of(text, [&](char c) { return ascii_alnum(c) || extra.find(c) != std::string_view::npos; });
}

bool usable_selector(std::string_view selector) {
  return !selector.empty() && selector.size() <= MAX_SELECTOR_BYTES && ascii_alnum(selector.front()) &&
         all_of(selector, "-./@_");
}

RpcError refused(std::string_view text) { return RpcError(service::code::INVALID_INPUT, std::string(text)); }

// owner/repository, optionally followed by '@' and a reference.
bool github_repository(std::string_view value) {
  const auto at = value.find('@');
  const std::string_view repository = value.substr(0, at);
  if (at != std::string_view::npos) {
    const std::string_view reference = value.substr(at + 1);
    if (reference.empty() || !all_of(reference, "-./_")) return false;
  }
  const auto slash = repository.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view owner = repository.substr(0, slash), name = repository.substr(slash + 1);
  return !owner.empty() && !name.empty() && all_of(owner, "-._") && all_of(name, "-._");
}

// git hands the host of an SSH address to ssh as an argument of its own; one
// that begins with '-' would be read as an option of ssh.
bool option_like_host(std::string_view value) {
  auto option_like = [](std::string_view host) {
    if (host.starts_with('[')) host.remove_prefix(1);
    return host.starts_with('-');
  };
  if (value.starts_with("git@")) return option_like(value.substr(4));
  if (!value.starts_with("ssh://")) return false;
  std::string_view authority = value.substr(6);
  authority = authority.substr(0, authority.find('/'));
  const auto at = authority.rfind('@');
  return option_like(authority) || (at != std::string_view::npos && option_like(authority.substr(at + 1)));
}

std::expected<std::string, RpcError> marketplace_source(std::string_view value, const fs::path& library_home) {
  if (value.starts_with("~/")) return profile::path_text(library_home / value.substr(2));
  if (value.starts_with('/') || value.starts_with("./") || github_repository(value)) return std::string(value);
  if (value.starts_with("https://") || ((value.starts_with("ssh://") || value.starts_with("git@")) &&
                                        !option_like_host(value)))
    return std::string(value);
  return std::unexpected(refused(MARKETPLACE_SOURCE_TEXT));
}

}  // namespace

std::expected<PluginCommand, RpcError> arguments(std::string_view action, const Plugin& plugin) {
  if (plugin.managed || plugin.scope != "user" || !usable_selector(plugin.selector))
    return std::unexpected(refused(MANAGED_OR_PROJECT_TEXT));
  const std::string& selector = plugin.selector;
  const bool claude = plugin.agent == agents::Agent::Claude;
  auto claude_command = [&](std::string_view verb) -> PluginCommand {
    return std::vector<std::string>{"plugin", std::string(verb), selector, "--scope", "user", "--json"};
  };
  auto codex_command = [&](std::string_view verb) -> PluginCommand {
    return std::vector<std::string>{"plugin", std::string(verb), selector, "--json"};
  };
  if (action == "install") return claude ? claude_command("install") : codex_command("add");
  if (action == "enable") return claude ? claude_command("enable") : PluginCommand(CodexSwitch{selector, true});
  if (action == "disable") return claude ? claude_command("disable") : PluginCommand(CodexSwitch{selector, false});
  // Codex has no update of its own: adding again fetches the newest.
  if (action == "update") return claude ? claude_command("update") : codex_command("add");
  if (action == "remove") return claude ? claude_command("uninstall") : codex_command("remove");
  return std::unexpected(refused(PLUGIN_ACTION_TEXT));
}

std::expected<std::vector<std::string>, RpcError> marketplace_arguments(std::string_view action, agents::Agent agent,
                                                                        std::string_view value,
                                                                        const fs::path& library_home) {
  const std::string_view trimmed = zevaved_core::manage::text::trim(value);
  if (trimmed.empty() || trimmed.starts_with('-') || trimmed.find('\0') != std::string_view::npos ||
      trimmed.find('\n') != std::string_view::npos)
    return std::unexpected(refused(ENTER_MARKETPLACE_TEXT));
  if (action != "add" && action != "refresh" && action != "remove")
    return std::unexpected(refused(MARKETPLACE_ACTION_TEXT));
  const bool claude = agent == agents::Agent::Claude;
  if (action == "add") {
    std::string source = ZV_TRY(marketplace_source(trimmed, library_home));
    if (claude) return std::vector<std::string>{"plugin", "marketplace", "add", std::move(source), "--scope", "user", "--json"};
    return std::vector<std::string>{"plugin", "marketplace", "add", std::move(source), "--json"};
  }
  if (!ascii_alnum(trimmed.front()) || !all_of(trimmed, "-._")) return std::unexpected(refused(MARKETPLACE_NAME_TEXT));
  const std::string name(trimmed);
  if (action == "refresh")
    return std::vector<std::string>{"plugin", "marketplace", claude ? "update" : "upgrade", name, "--json"};
  return std::vector<std::string>{"plugin", "marketplace", "remove", name, "--json"};
}

}  // namespace zevaved_host::plugins

// plugins.action and marketplaces.action: changes made through the agents'
// tools, and the Codex plugin switch made through the engine.
#include <thread>

#include "zevaved_contracts/try.h"
#include "zevaved_core/engine.h"
#include "zevaved_host/io.h"
#include "zevaved_host/params.h"
#include "zevaved_host/plugin_methods.h"
#include "zevaved_platform/root.h"
#include "within.h"

namespace zevaved_host::service {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using agents::Agent;

namespace {

using plugins::detail::within;

// Marketplace manifests of a local checkout, in the order they are tried.
constexpr std::string_view MARKETPLACE_MANIFESTS[] = {".claude-plugin/marketplace.json",
                                                      ".agents/plugins/marketplace.json"};
// A manifest larger than this is not read.
constexpr std::uint64_t MANIFEST_LIMIT = 16u << 20;

#ifdef ZEVAVED_FAULT_HOOKS
std::mutex switch_hook_mutex;
std::function<std::optional<zevaved_core::Error>()> switch_hook;

std::optional<zevaved_core::Error> injected_switch_error() {
  std::lock_guard lock(switch_hook_mutex);
  return switch_hook ? switch_hook() : std::nullopt;
}
#endif

std::expected<bool, zevaved_core::Error> switch_once(Shared& shared, const fs::path& home, std::string_view selector,
                                                     bool on) {
#ifdef ZEVAVED_FAULT_HOOKS
  if (auto injected = injected_switch_error()) return std::unexpected(std::move(*injected));
#endif
  auto state = shared.lock_state();
  return state->sync->engine().set_codex_plugin(zevaved_core::manage::Layout(home), selector, on);
}

json::Value action_reply(json::Value installed_hash, std::string message) {
  json::Value out = json::Value::object();
  out.add("installedHash", std::move(installed_hash)).add("message", std::move(message)).add("restartRequired", true);
  return out;
}

// The folder a manifest names for the plugin, when it resolves within the
// checkout.
std::optional<fs::path> manifest_folder(const zevaved_platform::Root& checkout, std::string_view manifest,
                                        std::string_view plugin) {
  auto file = checkout.read_file(manifest, MANIFEST_LIMIT);
  if (!file) return std::nullopt;
  auto doc = json::parse(file->bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Value* list = doc->find("plugins");
  if (!list || !list->is_array()) return std::nullopt;
  const json::Value* entry = nullptr;
  for (const auto& item : list->as_array()) {
    const json::Value* name = item.is_object() ? item.find("name") : nullptr;
    if (name && *name == json::Value(plugin)) {
      entry = &item;
      break;
    }
  }
  if (!entry) return std::nullopt;
  const json::Value* source = entry->find("source");
  const json::Value* folder = nullptr;
  if (source && source->is_string()) folder = source;
  else if (source && source->is_object() && source->find("path") && source->find("path")->is_string())
    folder = source->find("path");
  if (!folder) return std::nullopt;
  std::error_code ec;
  const fs::path resolved = fs::canonical(checkout.path() / folder->as_string(), ec);
  if (ec || !within(resolved, checkout.path())) return std::nullopt;
  return resolved;
}

}  // namespace

#ifdef ZEVAVED_FAULT_HOOKS
void on_codex_switch_attempt(std::function<std::optional<zevaved_core::Error>()> hook) {
  std::lock_guard lock(switch_hook_mutex);
  switch_hook = std::move(hook);
}
#endif

std::expected<void, RpcError> set_codex_plugin(Shared& shared, std::string_view selector, bool on) {
  const fs::path home = shared.identity.library_home;
  for (int attempt = 1;; ++attempt) {
    auto switched = switch_once(shared, home, selector, on);
    if (switched) return {};
    if (switched.error().kind() != zevaved_core::ErrorKind::Busy || attempt == CODEX_SWITCH_ATTEMPTS)
      return std::unexpected(RpcError(switched.error()));
    std::this_thread::sleep_for(CODEX_SWITCH_PAUSE);
  }
}

json::Value plugin_folder_snapshot(Shared& shared, Agent agent, std::string_view selector,
                                   const json::Value& setting) {
  auto rows = list_agent_plugins(shared, agent, setting);
  if (!rows) return {};
  auto row = find_plugin(*rows, selector);
  if (!row || !row->installed) return {};
  auto folder = plugins::local_folder(*row, shared.identity.library_home, {});
  if (!folder) return {};
  auto hash = plugins::folder_hash(*folder);
  return hash ? json::Value(*hash) : json::Value();
}

std::optional<fs::path> local_marketplace_plugin(std::optional<fs::path> known,
                                                 std::span<const plugins::Marketplace> marketplaces,
                                                 std::string_view selector) {
  if (known) return known;
  const auto at = selector.rfind('@');
  const std::string_view marketplace = at == std::string_view::npos ? std::string_view() : selector.substr(at + 1);
  const std::string_view plugin = selector.substr(0, at);
  const auto found = std::ranges::find_if(marketplaces, [&](const auto& m) { return m.name == marketplace; });
  if (found == marketplaces.end()) return std::nullopt;
  // Root resolves the folder and reads the manifests without following a
  // link planted inside the checkout.
  auto checkout = zevaved_platform::Root::open(found->root);
  if (!checkout) return std::nullopt;
  for (std::string_view manifest : MARKETPLACE_MANIFESTS)
    if (auto folder = manifest_folder(*checkout, manifest, plugin)) return folder;
  return std::nullopt;
}

std::expected<json::Value, RpcError> run_plugin_action(const PluginJob& job) {
  if (const auto* change = std::get_if<plugins::CodexSwitch>(&job.command)) {
    ZV_TRY(set_codex_plugin(job.shared, job.selector, change->on));
    return action_reply(json::Value(), std::string(CODEX_SAVED_TEXT));
  }
  const auto& arguments = std::get<std::vector<std::string>>(job.command);
  const fs::path& home = job.shared.identity.library_home;
  const fs::path tool = ZV_TRY(agents::executable(job.agent, job.setting));
  const bool codex_update = job.agent == Agent::Codex && job.action == "update";
  if (codex_update && job.plugin.marketplace_source_type == "git") {
    const std::string marketplace = job.plugin.marketplace();
    if (marketplace.empty())
      return std::unexpected(RpcError(code::INVALID_INPUT, std::string(QUALIFIED_PLUGIN_TEXT)));
    ZV_TRY(agents::run(tool, {"plugin", "marketplace", "upgrade", marketplace, "--json"}, home));
  }
  // A Codex update switches the plugin on; one that was off stays off.
  const bool keep_off = codex_update && !job.plugin.enabled;
  auto output = agents::run(tool, arguments, home);
  if (keep_off) {
    auto switched = set_codex_plugin(job.shared, job.selector, false);
    if (output && !switched)
      return std::unexpected(
          RpcError::with_reason(RpcError(switched.error().code, std::string(KEPT_OFF_FAILED_TEXT)), "partial"));
  }
  if (!output) return std::unexpected(std::move(output).error());
  json::Value installed_hash;
  if (job.action == "install" || job.action == "update")
    installed_hash = plugin_folder_snapshot(job.shared, job.agent, job.selector, job.setting);
  return action_reply(std::move(installed_hash), agent_output_message(*output, PLUGIN_DONE_TEXT));
}

std::expected<json::Value, RpcError> plugin_action(Shared& shared, const json::Value& params) {
  const Agent agent = ZV_TRY(Agent::parse(ZV_TRY(required_str(params, "agent"))));
  const std::string action = ZV_TRY(required_str(params, "action"));
  const std::string selector = ZV_TRY(required_str(params, "selector"));
  json::Value setting = ZV_TRY(agents_executables(shared));
  const auto rows = ZV_TRY(list_agent_plugins(shared, agent, setting));
  plugins::Plugin row = ZV_TRY(find_plugin(rows, selector));
  plugins::PluginCommand command = ZV_TRY(plugins::arguments(action, row));

  std::unique_lock<std::mutex> codex_held;
  if (agent == Agent::Codex) codex_held = agents::codex_configuration();
  auto reply = run_plugin_action(
      PluginJob{shared, agent, action, selector, std::move(command), std::move(setting), std::move(row)});
  if (codex_held) codex_held.unlock();
  emit_status_changed(shared, {"plugins", "library"}, "plugins.action");
  return reply;
}

std::expected<json::Value, RpcError> marketplace_action(Shared& shared, const json::Value& params) {
  const Agent agent = ZV_TRY(Agent::parse(ZV_TRY(required_str(params, "agent"))));
  const std::string action = ZV_TRY(required_str(params, "action"));
  const std::string value = ZV_TRY(required_str(params, "value"));
  const fs::path& home = shared.identity.library_home;
  const auto arguments = ZV_TRY(plugins::marketplace_arguments(action, agent, value, home));
  if (agent == Agent::Codex && action == "add") {
    std::error_code ec;
    fs::create_directories(home / ".codex", ec);
    if (ec) return std::unexpected(RpcError::local_failure(ec.value()));
  }
  const json::Value setting = ZV_TRY(agents_executables(shared));
  const fs::path tool = ZV_TRY(agents::executable(agent, setting));

  std::unique_lock<std::mutex> codex_held;
  if (agent == Agent::Codex) codex_held = agents::codex_configuration();
  auto output = agents::run(tool, arguments, home);
  if (codex_held) codex_held.unlock();
  emit_status_changed(shared, {"plugins"}, "marketplaces.action");
  if (!output) return std::unexpected(std::move(output).error());
  json::Value out = json::Value::object();
  out.add("message", agent_output_message(*output, MARKETPLACE_DONE_TEXT));
  return out;
}

}  // namespace zevaved_host::service

// GCC 12 warns, in some inlinings of the client-thread wait, that the stop
// source it makes may be read uninitialised; the source is built before
// anything reads it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "Plugins/plugin_service.h"
#pragma GCC diagnostic pop

#include <algorithm>
#include <ranges>

#include "Plugins/plugin_wording.h"
#include "ruroz_app_core/library_model.h"

namespace ruroz {

namespace {

constexpr std::string_view kRestartClaude = "Done. Restart Claude to apply.";
constexpr std::string_view kRestartCodex = "Done. Restart Codex to apply.";
constexpr std::string_view kPluginsLabel = "Plugins";
constexpr std::string_view kMatches = " Installed files match the reviewed snapshot.";
constexpr std::string_view kDiffers =
    " Installed files DIFFER from the reviewed snapshot. Review the installed bundle before use.";
constexpr std::string_view kUnreadInstalled =
    " The installed files couldn\u2019t all be read, so they weren\u2019t compared with the reviewed snapshot.";
constexpr std::string_view kIncompleteStart = " The reviewed snapshot is incomplete";
constexpr std::string_view kIncompleteEnd = ", so the installed files weren\u2019t compared with it.";
// What the update check reports as the item being checked.
constexpr std::string_view kCheckingName = "plugins";
// How many skipped entries the verification sentence names.
constexpr std::size_t kNamedSkipped = 3;

// One line per failed agent: its label, or "Plugins" when the host named
// none, then the failure's own message.
std::vector<std::string> labelled(const std::vector<HostPlugins::AgentFailure>& failures) {
  std::vector<std::string> lines;
  lines.reserve(failures.size());
  for (const auto& failure : failures) {
    const std::string_view label = failure.agent ? rawValue(*failure.agent) : kPluginsLabel;
    lines.push_back(std::string(label) + ": " + failure.message);
  }
  return lines;
}

// The single unlabelled line of a call that failed as a whole.
std::string wholeFailure(const AppFailure& error) {
  return PluginService::message(error, std::nullopt, HostPlugins::Context::action);
}

AppFailure noHost() { return AppFailure(HostUnavailable{}); }

}  // namespace

tasks::Task<PluginService::Listing> PluginService::listAll() const {
  Listing listing;
  EngineClient* client = model_->accountSync().host();
  if (!client) {
    listing.errors.push_back(wholeFailure(noHost()));
    co_return listing;
  }
  auto call =
      tasks::onClientThread(*client, [facade = HostPlugins(*client)](std::stop_token) { return facade.list({}); });
  auto reply = co_await call;
  if (!reply) {
    listing.errors.push_back(wholeFailure(AppFailure(reply.error())));
    co_return listing;
  }
  listing.plugins = std::move(reply->plugins);
  listing.errors = labelled(reply->failures);
  co_return listing;
}

tasks::Task<AppResult<std::vector<AgentPlugin>>> PluginService::list(AgentTool agent) const {
  using Result = AppResult<std::vector<AgentPlugin>>;
  EngineClient* client = model_->accountSync().host();
  if (!client) co_return Result(std::unexpected(noHost()));
  auto call = tasks::onClientThread(
      *client, [facade = HostPlugins(*client), agent](std::stop_token) { return facade.list(agent); });
  auto reply = co_await call;
  if (!reply) co_return Result(std::unexpected(AppFailure(reply.error())));
  // The first failure of this agent (or of no named agent) counts only when
  // nothing at all was listed; the other agent's failures never count.
  const auto failure = std::ranges::find_if(
      reply->failures, [agent](const HostPlugins::AgentFailure& f) { return !f.agent || *f.agent == agent; });
  if (failure != reply->failures.end() && reply->plugins.empty()) {
    co_return Result(std::unexpected(AppFailure(LibraryError{failure->message})));
  }
  std::vector<AgentPlugin> plugins;
  for (auto& plugin : reply->plugins)
    if (plugin.agent == agent) plugins.push_back(std::move(plugin));
  co_return Result(std::move(plugins));
}

tasks::Task<AppResult<PluginInspection>> PluginService::inspect(AgentPlugin plugin) const {
  using Result = AppResult<PluginInspection>;
  EngineClient* client = model_->accountSync().host();
  if (!client) co_return Result(std::unexpected(noHost()));
  auto call = tasks::onClientThread(
      *client, [client, plugin = std::move(plugin)](std::stop_token) { return HostPlugins(*client).inspect(plugin); });
  auto reply = co_await call;
  if (!reply) co_return Result(std::unexpected(AppFailure(reply.error())));
  co_return Result(inspection(*reply));
}

tasks::Task<AppResult<PluginInspection>> PluginService::inspectGitHub(std::string repository, std::string folder,
                                                                      std::string ref) const {
  using Result = AppResult<PluginInspection>;
  EngineClient* client = model_->accountSync().host();
  if (!client) co_return Result(std::unexpected(noHost()));
  auto call = tasks::onClientThread(
      *client, [client, repository = std::move(repository), folder = std::move(folder), ref = std::move(ref)](
                   std::stop_token) { return HostPlugins(*client).inspect(repository, folder, ref); });
  auto reply = co_await call;
  if (!reply) co_return Result(std::unexpected(AppFailure(reply.error())));
  co_return Result(inspection(*reply));
}

tasks::Task<AppResult<PluginOutcome>> PluginService::perform(PluginAction action, AgentPlugin plugin) const {
  using Result = AppResult<PluginOutcome>;
  EngineClient* client = model_->accountSync().host();
  if (!client) co_return Result(std::unexpected(noHost()));
  const AgentTool agent = plugin.agent;
  auto call = tasks::onClientThread(*client, [client, action, plugin = std::move(plugin)](std::stop_token) {
    return HostPlugins(*client).perform(action, plugin);
  });
  auto reply = co_await call;
  if (!reply) co_return Result(std::unexpected(AppFailure(reply.error())));
  // The host's own message is not shown: the sentence depends only on
  // whether the agent must restart.
  PluginOutcome outcome;
  if (!reply->restartRequired) {
    outcome.message = kDone;
  } else {
    outcome.message = agent == AgentTool::claude ? kRestartClaude : kRestartCodex;
  }
  outcome.installedHash = reply->installedHash;
  co_return Result(std::move(outcome));
}

tasks::Task<PluginService::UpdateChecks> PluginService::updateChecks(std::function<void(std::string)> progress) const {
  if (progress) progress(std::string(kCheckingName));
  UpdateChecks result;
  EngineClient* client = model_->accountSync().host();
  if (!client) {
    result.errors.push_back(wholeFailure(noHost()));
    co_return result;
  }
  auto call =
      tasks::onClientThread(*client, [facade = HostPlugins(*client)](std::stop_token) { return facade.updates(); });
  auto reply = co_await call;
  if (!reply) {
    result.errors.push_back(wholeFailure(AppFailure(reply.error())));
    co_return result;
  }
  result.checks = std::move(reply->checks);
  result.errors = labelled(reply->failures);
  co_return result;
}

tasks::Task<AppResult<std::vector<MarketplaceSource>>> PluginService::marketplaces(AgentTool agent) const {
  using Result = AppResult<std::vector<MarketplaceSource>>;
  EngineClient* client = model_->accountSync().host();
  if (!client) co_return Result(std::unexpected(noHost()));
  auto call = tasks::onClientThread(
      *client, [facade = HostPlugins(*client), agent](std::stop_token) { return facade.marketplaces(agent); });
  auto reply = co_await call;
  if (!reply) co_return Result(std::unexpected(AppFailure(reply.error())));
  if (!reply->failures.empty() && reply->sources.empty()) {
    co_return Result(std::unexpected(AppFailure(LibraryError{reply->failures.front().message})));
  }
  std::vector<MarketplaceSource> sources;
  for (auto& source : reply->sources)
    if (source.agent == agent) sources.push_back(std::move(source));
  co_return Result(std::move(sources));
}

std::string PluginService::message(const AppFailure& error, std::optional<AgentTool> agent,
                                   HostPlugins::Context context) {
  if (const auto* library = std::get_if<LibraryError>(&error)) return library->message;
  if (std::holds_alternative<HostUnavailable>(error)) return std::string(HostUnavailable::text);
  return HostPlugins::message(error, agent, context);
}

void PluginService::catchUp(LibraryModel& model) {
  model.refresh(std::nullopt, false);
  recheckUpdates(model);
}

void PluginService::recheckUpdates(LibraryModel& model) {
  model.setUpdateResultsStale(true);
  model.persistUpdateResults();
  if (model.checkingUpdates())
    model.updateRefreshRequested() = true;
  else
    model.checkSkillUpdates();
}

std::string PluginService::verification(const PluginInspection& inspection, const PluginOutcome& installed) {
  if (inspection.snapshotComplete && inspection.snapshotHash) {
    if (!installed.installedHash) return std::string(kUnreadInstalled);
    if (*installed.installedHash == *inspection.snapshotHash) return std::string(kMatches);
    return std::string(kDiffers);
  }
  const auto items = SnapshotIncompleteNote::items(inspection.snapshotSkipped);
  std::string joined;
  for (std::size_t i = 0; i < std::min(items.size(), kNamedSkipped); ++i) {
    if (i > 0) joined += "; ";
    joined += items[i];
  }
  std::string sentence(kIncompleteStart);
  if (!joined.empty()) sentence += " (" + joined + ")";
  sentence += kIncompleteEnd;
  return sentence;
}

PluginInspection PluginService::inspection(const HostPluginInspection& reply) const {
  PluginInspection result{.preview = reply.preview,
                          .overlaps = {},
                          .snapshotHash = reply.snapshotHash,
                          .snapshotComplete = reply.snapshotComplete,
                          .snapshotSkipped = reply.snapshotSkipped,
                          .commit = reply.commit};
  // The host decides what overlaps; the app only resolves the names and ids
  // to its own values and drops what it cannot resolve.
  const auto included = reply.preview.includedSkills();
  const auto& records = model_->hostRecords();
  const auto& skills = model_->skills();
  for (const auto& overlap : reply.overlaps) {
    const auto skill = std::ranges::find_if(
        included, [&](const IncludedPluginSkill& candidate) { return candidate.name == overlap.included; });
    if (skill == included.end()) continue;
    const auto local = std::ranges::find_if(skills, [&](const Skill& candidate) {
      const auto record = records.find(candidate.file.string());
      return record != records.end() && record->second.id == overlap.localID;
    });
    if (local == skills.end()) continue;
    result.overlaps.push_back(
        SkillOverlap{.included = *skill, .local = *local, .identicalInstructions = overlap.identical});
  }
  return result;
}

}  // namespace ruroz

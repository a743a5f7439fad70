// The inbox's two actions that change what is installed: one plugin's
// update, and the batch of ticked skills.
#include <algorithm>

#include "Plugins/plugin_service.h"
#include "ruroz_app_core/library_model.h"
#include "updates_inbox_view.h"

namespace ruroz {
namespace {

constexpr auto kAlreadyUpToDate = ": already up to date";
constexpr auto kBothChanged = ": both copies changed; review it individually";
constexpr auto kUpdated = "Updated ";

// The first listed plugin of this identity that is installed; a listed one
// that is not installed is passed over.
std::optional<AgentPlugin> installed(const std::vector<AgentPlugin>& listed, const std::string& id) {
  const auto found = std::ranges::find_if(listed, [&](const AgentPlugin& p) { return p.id() == id && p.installed; });
  if (found == listed.end()) return std::nullopt;
  return *found;
}

}  // namespace

void UpdatesInboxView::updatePlugin(const PluginUpdateCheck& update) {
  model_.setUpdatingPlugin(true);
  result_.reset();
  refresh();
  // The update runs to its end even when the inbox goes.
  tasks::startOwned(&model_, runPluginUpdate(this, model_, update));
}

tasks::Task<void> UpdatesInboxView::runPluginUpdate(QPointer<UpdatesInboxView> self, LibraryModel& model,
                                                    PluginUpdateCheck update) {
  const AgentPlugin requested = update.plugin;
  std::string outcome;
  bool failed = false;
  {
    PluginService service(model);
    auto firstCall = service.list(requested.agent);
    const auto first = co_await firstCall;
    std::optional<AppFailure> failure;
    std::optional<AgentPlugin> target;
    if (!first)
      failure = first.error();
    else if (target = installed(*first, requested.id()); !target)
      failure = LibraryError{kNotInstalled};
    if (!failure) {
      auto performCall = service.perform(PluginAction::update, *target);
      const auto performed = co_await performCall;
      if (!performed) failure = performed.error();
    }
    if (!failure) {
      auto secondCall = service.list(target->agent);
      const auto second = co_await secondCall;
      if (!second)
        failure = second.error();
      else if (const auto now = installed(*second, target->id()))
        outcome = now->name + ": agent reports version " + now->version + ". Restart " +
                  std::string(rawValue(now->agent)) + " to apply.";
      else
        failure = LibraryError{kNotVerified};
    }
    if (failure) outcome = PluginService::message(*failure, requested.agent, HostPlugins::Context::action);
    failed = failure.has_value();
  }

  model.setUpdatingPlugin(false);
  model.refresh(std::nullopt, false);
  if (self) {
    self->batch_.clear();
    self->endAction(outcome, failed);
  }
  PluginService::recheckUpdates(model);
}

void UpdatesInboxView::applyBatchThroughHost(HostLibrary host) {
  std::vector<InboxEntry> entries;
  for (const auto& entry : model_.updateEntries())
    if (batch_.contains(entry.skill.id())) entries.push_back(entry);
  auto records = model_.hostRecords();
  model_.setUpdatingSkills(true);
  refresh();
  // The batch runs to its end even when the inbox goes.
  tasks::startOwned(&model_, runBatch(this, model_, std::move(entries), std::move(records), host));
}

tasks::Task<void> UpdatesInboxView::runBatch(QPointer<UpdatesInboxView> self, LibraryModel& model,
                                             std::vector<InboxEntry> entries,
                                             std::map<std::string, HostLibrary::Record> records, HostLibrary host) {
  std::vector<std::string> lines;
  std::vector<Skill> updated;
  EngineClient* client = &host.client();
  for (const auto& entry : entries) {
    const std::string& name = entry.skill.name;
    const auto found = records.find(entry.skill.id());
    if (found == records.end()) continue;
    const HostLibrary::Record record = found->second;
    auto reviewCall = tasks::onClientThread(
        *client, [client, record](std::stop_token) { return HostLibrary(*client).reviewUpdate(record, std::nullopt); });
    const auto review = co_await reviewCall;
    if (!review) {
      lines.push_back(name + ": " + HostLibrary::updateMessage(review.error(), record.sourceKind));
      continue;
    }
    const auto& changes = review->update.changes;
    if (changes.empty()) {
      lines.push_back(name + kAlreadyUpToDate);
      continue;
    }
    if (std::ranges::any_of(changes, [](const FileChange& c) { return c.conflict; })) {
      lines.push_back(name + kBothChanged);
      continue;
    }
    std::set<std::string> upstream;
    for (const auto& change : changes) upstream.insert(change.path);
    const HostUpdateReview taken = *review;
    auto applyCall = tasks::onClientThread(*client, [client, taken, upstream](std::stop_token) {
      return HostLibrary(*client).applyUpdate(taken, upstream, MergedFiles{});
    });
    const auto applied = co_await applyCall;
    if (!applied) {
      lines.push_back(name + ": " + HostLibrary::updateMessage(applied.error(), record.sourceKind));
      continue;
    }
    lines.push_back(kUpdated + name);
    updated.push_back(entry.skill);
  }

  std::string summary;
  for (std::size_t i = 0; i < lines.size(); ++i) summary += (i ? "\n" : "") + lines[i];
  if (self) self->batch_.clear();
  model.setUpdatingSkills(false);
  if (self) self->endAction(summary);
  model.refresh(std::nullopt, false);
  for (const auto& skill : updated) model.refreshHostUpdate(skill);
}

}  // namespace ruroz

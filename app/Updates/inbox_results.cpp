#include "inbox_results.h"

#include <algorithm>

#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/qt_text.h"

namespace ruroz {

InboxResults::InboxResults(LibraryModel& model, QObject* parent) : QAbstractListModel(parent), model_(model) {
  connect(&model_, &LibraryModel::updateEntriesChanged, this, &InboxResults::reload);
  connect(&model_, &LibraryModel::pluginUpdateEntriesChanged, this, &InboxResults::reload);
  reload();
}

void InboxResults::setFilter(Filter filter) {
  filter_ = filter;
  reload();
}

void InboxResults::reload() {
  beginResetModel();
  pluginRows_.clear();
  skillRows_.clear();
  const auto& checks = model_.pluginUpdateEntries();
  for (std::size_t i = 0; i < checks.size(); ++i)
    if (passes(checks[i], filter_)) pluginRows_.push_back(i);
  const auto& entries = model_.updateEntries();
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (passes(entries[i], filter_)) skillRows_.push_back(i);
  endResetModel();
}

int InboxResults::skillStart() const { return pluginRows_.empty() ? 1 : static_cast<int>(pluginRows_.size()) + 2; }

InboxResults::Kind InboxResults::kind(int row) const {
  if (!pluginRows_.empty()) {
    if (row == 0) return Kind::pluginHeader;
    if (row <= static_cast<int>(pluginRows_.size())) return Kind::plugin;
  }
  return row == skillStart() - 1 ? Kind::skillHeader : Kind::skill;
}

const InboxEntry& InboxResults::entry(int row) const {
  return model_.updateEntries().at(skillRows_.at(static_cast<std::size_t>(row - skillStart())));
}

const PluginUpdateCheck& InboxResults::check(int row) const {
  return model_.pluginUpdateEntries().at(pluginRows_.at(static_cast<std::size_t>(row - 1)));
}

int InboxResults::rowOf(const std::string& id) const {
  const auto& checks = model_.pluginUpdateEntries();
  for (std::size_t i = 0; i < pluginRows_.size(); ++i)
    if (checks[pluginRows_[i]].id() == id) return static_cast<int>(i) + 1;
  const auto& entries = model_.updateEntries();
  for (std::size_t i = 0; i < skillRows_.size(); ++i)
    if (entries[skillRows_[i]].skill.id() == id) return static_cast<int>(i) + skillStart();
  return -1;
}

std::optional<std::int64_t> InboxResults::changeCount(const InboxEntry& entry) {
  if (entry.review) return static_cast<std::int64_t>(entry.review->changes.size());
  return entry.cachedChanges;
}

bool InboxResults::passes(const InboxEntry& entry, Filter filter) {
  switch (filter) {
    case Filter::all:
      return true;
    case Filter::needsAttention:
      return entry.error.has_value();
    case Filter::updates:
      break;
  }
  const auto count = changeCount(entry);
  return count && *count >= 1;
}

bool InboxResults::passes(const PluginUpdateCheck& check, Filter filter) {
  switch (filter) {
    case Filter::all:
      return true;
    case Filter::needsAttention:
      return check.status == PluginUpdateCheck::Status::unknown;
    case Filter::updates:
      break;
  }
  return check.status == PluginUpdateCheck::Status::available;
}

bool InboxResults::batchEligible(const InboxEntry& entry) {
  if (entry.fromHost)
    return entry.cachedChanges && *entry.cachedChanges != 0 && entry.cachedConflicts <= 0 && !entry.error;
  return entry.review && !entry.review->changes.empty() &&
         std::ranges::none_of(entry.review->changes, [](const FileChange& c) { return c.conflict; });
}

std::int64_t InboxResults::attentionCount(const LibraryModel& model) {
  const auto errors =
      std::ranges::count_if(model.updateEntries(), [](const InboxEntry& e) { return e.error.has_value(); });
  const auto unknown = std::ranges::count_if(model.pluginUpdateEntries(), [](const PluginUpdateCheck& c) {
    return c.status == PluginUpdateCheck::Status::unknown;
  });
  return errors + unknown + static_cast<std::int64_t>(model.updateCheckErrors().size());
}

bool InboxResults::fullyChecked(const LibraryModel& model) {
  return model.updateResultsDate() && !model.updateResultsStale() && model.updateCheckErrors().empty() &&
         std::ranges::none_of(model.updateEntries(), [](const InboxEntry& e) { return e.error.has_value(); }) &&
         std::ranges::none_of(model.pluginUpdateEntries(), [](const PluginUpdateCheck& c) {
           return c.status == PluginUpdateCheck::Status::unknown;
         });
}

int InboxResults::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  int rows = 0;
  if (!pluginRows_.empty()) rows += static_cast<int>(pluginRows_.size()) + 1;
  if (!skillRows_.empty()) rows += static_cast<int>(skillRows_.size()) + 1;
  return rows;
}

QVariant InboxResults::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
  switch (kind(index.row())) {
    case Kind::pluginHeader:
      return QString::fromUtf8(kPluginHeader);
    case Kind::skillHeader:
      return QString::fromUtf8(kSkillHeader);
    case Kind::plugin:
      return shownText(check(index.row()).plugin.name);
    case Kind::skill:
      return shownText(entry(index.row()).skill.name);
  }
  return {};
}

}  // namespace ruroz

#pragma once
// The updates inbox's results as one list model: a section header, then the
// plugin rows, then a header and the skill rows, each section only when the
// filter leaves it rows. Rows are read from the library model as they are
// drawn, so a filter over thousands of entries costs one pass.
#include <QAbstractListModel>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ruroz_app_core/app_records.h"
#include "ruroz_skill_core/agent_records.h"

namespace ruroz {

class LibraryModel;

class InboxResults : public QAbstractListModel {
  Q_OBJECT

 public:
  enum class Filter { updates, needsAttention, all };
  enum class Kind { pluginHeader, plugin, skillHeader, skill };

  static constexpr auto kPluginHeader = "Plugin updates \u00b7 whole bundles";
  static constexpr auto kSkillHeader = "Personal skill updates \u00b7 individual copies";

  explicit InboxResults(LibraryModel& model, QObject* parent = nullptr);

  Filter filter() const { return filter_; }
  // Rebuilds the rows for the filter (and after the model's rows changed).
  void setFilter(Filter filter);
  void reload();

  // Positions in the model's lists of the rows that pass the filter.
  const std::vector<std::size_t>& pluginRows() const { return pluginRows_; }
  const std::vector<std::size_t>& skillRows() const { return skillRows_; }

  Kind kind(int row) const;
  // The model's entry or check behind a list row of that kind.
  const InboxEntry& entry(int row) const;
  const PluginUpdateCheck& check(int row) const;
  // The row of a skill entry or plugin check by its id; -1 when not shown.
  int rowOf(const std::string& id) const;

  // Whether an entry passes a filter, and whether it may be ticked for a batch.
  static bool passes(const InboxEntry& entry, Filter filter);
  static bool passes(const PluginUpdateCheck& check, Filter filter);
  static bool batchEligible(const InboxEntry& entry);
  // The number of changed files of an entry: its review's, else the
  // remembered count; none when it has neither.
  static std::optional<std::int64_t> changeCount(const InboxEntry& entry);
  // Entries in error, plugins in doubt and check-wide errors, whatever the
  // filter shows.
  static std::int64_t attentionCount(const LibraryModel& model);
  // Whether the last check verified everything it was meant to.
  static bool fullyChecked(const LibraryModel& model);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  // The first list row of the skill section (after its header); the plugin
  // rows start at 1 when there are any.
  int skillStart() const;

  LibraryModel& model_;
  Filter filter_ = Filter::updates;
  std::vector<std::size_t> pluginRows_;
  std::vector<std::size_t> skillRows_;
};

}  // namespace ruroz

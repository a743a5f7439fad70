#pragma once
// The list logic of the Discover pane, without widgets: which catalogue
// entries become rows and in which order (source, kind and search filters; a
// plugin installed at several scopes collapsed into one row that prefers its
// user-scope install), how many rows are shown, the display form of names,
// and the rules that tie the source filter, the query and the selection
// together.
//
// `DiscoveryList` holds the pane's list state. Its handlers take the current
// state and return the new one, so the view can compare `selected` before and
// after and start loading a new selection when it changed.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery_entry.h"
#include "ruroz_app_core/skill_presentation.h"
#include "ruroz_skill_core/community/skill_repository.h"

namespace ruroz {

// "Claude:<selector>" for a plugin (one key for every scope it is installed
// at, two for the same selector of both agents); the entry's id otherwise.
std::string variantKey(const DiscoveryEntry& entry);

// A plugin or skill name as the rows show it: a name with a space unchanged;
// otherwise the words between "-", "_" and spaces, capitalised, with a few
// abbreviations in capitals ("pdf-tools" → "PDF Tools").
std::string displayName(std::string_view name);

// The first entry whose id is `selected`; none without a selection or match.
std::optional<DiscoveryEntry> selectedItem(const std::vector<DiscoveryEntry>& entries,
                                           const std::optional<std::string>& selected);
// Every entry, in catalogue order, that stands for the same thing as the
// selected one (its installs at other scopes); empty without a selected item.
std::vector<DiscoveryEntry> variants(const std::vector<DiscoveryEntry>& entries,
                                     const std::optional<std::string>& selected);
// The source filter values of the plugin entries, distinct and sorted: the
// choices of the plugins pane's source picker.
std::vector<std::string> pluginSources(const std::vector<DiscoveryEntry>& entries);
// Whether the selected item is a catalogue skill the library already holds a
// copy of (same repository and folder).
bool imported(const std::optional<DiscoveryEntry>& item, const std::map<std::string, SkillPresentation>& presentations);

struct DiscoveryList {
  // Source filter values besides an entry's own `sourceID` and an agent name.
  static constexpr std::string_view kRecommended = "recommended";
  static constexpr std::string_view kAll = "all";
  static constexpr std::string_view kSaved = "saved";
  // Rows shown at first, and added by each press of the show-more button.
  static constexpr int kPage = 200;
  // "Show More (" + the rows not shown + " remaining)".
  static constexpr std::string_view kShowMoreBefore = "Show More (";
  static constexpr std::string_view kShowMoreAfter = " remaining)";

  // The plugins pane lists plugins only; the Repositories section skills only.
  bool pluginsOnly = false;
  std::string query;
  std::string source{kRecommended};
  // The id of the selected entry.
  std::optional<std::string> selected;
  int limit = kPage;
  // The rows, in order; only the handlers below recompute them.
  std::vector<DiscoveryEntry> results;

  // The entries that pass the source, kind and search filters, in order.
  std::vector<DiscoveryEntry> filterEntries(const std::vector<DiscoveryEntry>& entries) const;
  // `results` recomputed from these entries (the catalogue's or the list it
  // just published); the selection is left alone.
  [[nodiscard]] DiscoveryList updateResults(const std::vector<DiscoveryEntry>& entries) const;

  // The first `limit` rows.
  std::vector<DiscoveryEntry> shownResults() const;
  // The rows not shown; the show-more button is there while this is above 0.
  int remaining() const;
  // "Show More (N remaining)"; none when every row is shown.
  std::optional<std::string> showMoreTitle() const;
  [[nodiscard]] DiscoveryList showMore() const;
  // The row to highlight: the first row of the selected item's variant (a
  // project-scope install selected is shown by its user-scope row).
  std::optional<std::string> rowSelection(const std::vector<DiscoveryEntry>& entries) const;

  // Back to the first page of rows, the results recomputed, and the
  // selection dropped when the filters now hide its entry (one merged into
  // another row stays).
  [[nodiscard]] DiscoveryList filterChanged(const std::vector<DiscoveryEntry>& entries) const;
  // The body appears: the plugins pane starts on every source.
  [[nodiscard]] DiscoveryList appeared(const std::vector<DiscoveryEntry>& entries) const;
  // A new query; in the Repositories section typing widens the featured
  // skills to every source.
  [[nodiscard]] DiscoveryList withQuery(std::string newQuery, const std::vector<DiscoveryEntry>& entries) const;
  [[nodiscard]] DiscoveryList withSource(std::string newSource, const std::vector<DiscoveryEntry>& entries) const;
  // The repository sources changed: a filter on a repository that is gone or
  // disabled goes back to the featured skills (Repositories section only).
  [[nodiscard]] DiscoveryList repositoriesChanged(const std::vector<SkillRepository>& repositories,
                                                  const std::vector<DiscoveryEntry>& entries) const;
};

}  // namespace ruroz

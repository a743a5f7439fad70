#include "discovery_list.h"

#include <QString>
#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "ruroz_skill_core/qt_text.h"

namespace ruroz {

namespace {

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Lower case in UTF-8, so that the terms (lowered the same way) are found by
// a byte search without splitting a character. Most catalogue texts are
// ASCII and skip the round trip through UTF-16.
void lowerInPlace(std::string& text) {
  if (isASCII(text)) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return;
  }
  text = qtext(text).toLower().toStdString();
}

// The query's words, lower-cased; whitespace of any kind separates them.
std::vector<std::string> searchTerms(std::string_view query) {
  std::vector<std::string> terms;
  const QString lowered = qtext(query).toLower();
  QString term;
  auto flush = [&] {
    if (!term.isEmpty()) terms.push_back(term.toStdString());
    term.clear();
  };
  for (const QChar c : lowered) {
    if (c.isSpace())
      flush();
    else
      term.append(c);
  }
  flush();
  return terms;
}

bool passesSource(const DiscoveryEntry& entry, std::string_view source) {
  if (source == DiscoveryList::kAll) return true;
  if (source == DiscoveryList::kRecommended && entry.starter) return true;
  if (entry.sourceID() == source) return true;
  return entry.plugin && rawValue(entry.plugin->agent) == source;
}

bool passesKind(const DiscoveryEntry& entry, bool pluginsOnly) {
  return pluginsOnly ? entry.plugin.has_value() : entry.skill.has_value();
}

// Name, summary, publisher and source label, lower-cased.
std::string searchText(const DiscoveryEntry& entry) {
  std::string text;
  if (entry.plugin) {
    const AgentPlugin& p = *entry.plugin;
    text.reserve(p.name.size() + p.summary.size() + 2 * p.selector.size() + 16);
    text.append(p.name).append(" ").append(p.summary).append(" ").append(p.marketplace());
  } else if (entry.skill) {
    const CatalogSkill& s = *entry.skill;
    text.reserve(s.name.size() + s.summary.size() + s.author.size() + s.repository.size() + 16);
    text.append(s.name).append(" ").append(s.summary).append(" ").append(s.author);
  }
  text.append(" ").append(entry.source());
  lowerInPlace(text);
  return text;
}

bool passesSearch(const DiscoveryEntry& entry, const std::vector<std::string>& terms) {
  if (terms.empty()) return true;
  const std::string text = searchText(entry);
  return std::all_of(terms.begin(), terms.end(),
                     [&](const std::string& term) { return text.find(term) != std::string::npos; });
}

// The word with its first letter in upper case and the rest in lower case.
QString capitalisedWord(const QString& word) {
  const qsizetype first = word.size() > 1 && word.at(0).isHighSurrogate() && word.at(1).isLowSurrogate() ? 2 : 1;
  return word.left(first).toUpper() + word.mid(first).toLower();
}

}  // namespace

std::string variantKey(const DiscoveryEntry& entry) {
  if (entry.plugin) return std::string(rawValue(entry.plugin->agent)) + ":" + entry.plugin->selector;
  return entry.id();
}

std::string displayName(std::string_view name) {
  if (name.find(' ') != std::string_view::npos) return std::string(name);
  static const std::array<QString, 7> kUpperCase{"sdk", "api", "mcp", "ai", "seo", "pdf", "ui"};
  QString spaced = qtext(name);
  spaced.replace(QLatin1Char('-'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
  QStringList words = spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  for (QString& word : words) {
    const QString lower = word.toLower();
    word =
        std::find(kUpperCase.begin(), kUpperCase.end(), lower) != kUpperCase.end() ? word.toUpper() : capitalisedWord(word);
  }
  return words.join(QLatin1Char(' ')).toStdString();
}

std::optional<DiscoveryEntry> selectedItem(const std::vector<DiscoveryEntry>& entries,
                                           const std::optional<std::string>& selected) {
  if (!selected) return std::nullopt;
  const auto found =
      std::find_if(entries.begin(), entries.end(), [&](const DiscoveryEntry& e) { return e.id() == *selected; });
  if (found == entries.end()) return std::nullopt;
  return *found;
}

std::vector<DiscoveryEntry> variants(const std::vector<DiscoveryEntry>& entries,
                                     const std::optional<std::string>& selected) {
  const auto item = selectedItem(entries, selected);
  if (!item) return {};
  const std::string key = variantKey(*item);
  std::vector<DiscoveryEntry> out;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(out),
               [&](const DiscoveryEntry& e) { return variantKey(e) == key; });
  return out;
}

std::vector<std::string> pluginSources(const std::vector<DiscoveryEntry>& entries) {
  std::vector<std::string> out;
  for (const DiscoveryEntry& e : entries)
    if (e.plugin) out.push_back(e.sourceID());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool imported(const std::optional<DiscoveryEntry>& item,
              const std::map<std::string, SkillPresentation>& presentations) {
  if (!item || !item->skill) return false;
  const CatalogSkill& skill = *item->skill;
  return std::any_of(presentations.begin(), presentations.end(), [&](const auto& pair) {
    const SkillPresentation& p = pair.second;
    return p.repository && *p.repository == skill.repository && p.folder.value_or("") == skill.folder;
  });
}

std::vector<DiscoveryEntry> DiscoveryList::filterEntries(const std::vector<DiscoveryEntry>& entries) const {
  const std::vector<std::string> terms = searchTerms(query);
  std::vector<DiscoveryEntry> out;
  for (const DiscoveryEntry& e : entries)
    if (passesSource(e, source) && passesKind(e, pluginsOnly) && passesSearch(e, terms)) out.push_back(e);
  return out;
}

namespace {

// One row per variant, in the order of first occurrence; a plugin row shows
// its user-scope install when there is one.
std::vector<DiscoveryEntry> collapse(std::vector<DiscoveryEntry> filtered) {
  std::unordered_map<std::string, std::size_t> preferred;
  std::vector<std::string> keys;
  keys.reserve(filtered.size());
  for (std::size_t i = 0; i < filtered.size(); ++i) {
    const DiscoveryEntry& e = filtered[i];
    keys.push_back(variantKey(e));
    if (e.plugin && e.plugin->scope == "user") preferred.try_emplace(keys.back(), i);
  }
  std::unordered_set<std::string> seen;
  std::vector<DiscoveryEntry> rows;
  for (std::size_t i = 0; i < filtered.size(); ++i) {
    // Plugins are grouped by variant key, skills by id, which is their key.
    if (!seen.insert(keys[i]).second) continue;
    const auto user = preferred.find(keys[i]);
    // Each index is read at most once: once for its key's first occurrence.
    rows.push_back(std::move(user != preferred.end() ? filtered[user->second] : filtered[i]));
  }
  return rows;
}

}  // namespace

DiscoveryList DiscoveryList::updateResults(const std::vector<DiscoveryEntry>& entries) const {
  DiscoveryList next = *this;
  next.results = collapse(filterEntries(entries));
  return next;
}

std::vector<DiscoveryEntry> DiscoveryList::shownResults() const {
  const std::size_t count = std::min(results.size(), static_cast<std::size_t>(std::max(limit, 0)));
  return {results.begin(), results.begin() + static_cast<std::ptrdiff_t>(count)};
}

int DiscoveryList::remaining() const { return std::max(static_cast<int>(results.size()) - limit, 0); }

std::optional<std::string> DiscoveryList::showMoreTitle() const {
  if (remaining() == 0) return std::nullopt;
  return std::string(kShowMoreBefore) + std::to_string(remaining()) + std::string(kShowMoreAfter);
}

DiscoveryList DiscoveryList::showMore() const {
  DiscoveryList next = *this;
  next.limit += kPage;
  return next;
}

std::optional<std::string> DiscoveryList::rowSelection(const std::vector<DiscoveryEntry>& entries) const {
  const auto item = selectedItem(entries, selected);
  if (!item) return std::nullopt;
  const std::string key = variantKey(*item);
  const auto row =
      std::find_if(results.begin(), results.end(), [&](const DiscoveryEntry& e) { return variantKey(e) == key; });
  if (row == results.end()) return std::nullopt;
  return row->id();
}

DiscoveryList DiscoveryList::filterChanged(const std::vector<DiscoveryEntry>& entries) const {
  DiscoveryList next = *this;
  next.limit = kPage;
  std::vector<DiscoveryEntry> filtered = filterEntries(entries);
  if (next.selected &&
      std::none_of(filtered.begin(), filtered.end(), [&](const DiscoveryEntry& e) { return e.id() == *next.selected; }))
    next.selected.reset();
  next.results = collapse(std::move(filtered));
  return next;
}

DiscoveryList DiscoveryList::appeared(const std::vector<DiscoveryEntry>& entries) const {
  if (!pluginsOnly || source != kRecommended) return *this;
  return withSource(std::string(kAll), entries);
}

DiscoveryList DiscoveryList::withQuery(std::string newQuery, const std::vector<DiscoveryEntry>& entries) const {
  if (newQuery == query) return *this;
  DiscoveryList next = *this;
  next.query = std::move(newQuery);
  if (!pluginsOnly && !next.query.empty() && next.source == kRecommended) next.source = kAll;
  return next.filterChanged(entries);
}

DiscoveryList DiscoveryList::withSource(std::string newSource, const std::vector<DiscoveryEntry>& entries) const {
  if (newSource == source) return *this;
  DiscoveryList next = *this;
  next.source = std::move(newSource);
  return next.filterChanged(entries);
}

DiscoveryList DiscoveryList::repositoriesChanged(const std::vector<SkillRepository>& repositories,
                                                 const std::vector<DiscoveryEntry>& entries) const {
  if (pluginsOnly || source == kRecommended || source == kAll || source == kSaved) return *this;
  const bool listed = std::any_of(repositories.begin(), repositories.end(),
                                  [&](const SkillRepository& r) { return r.enabled && r.repository == source; });
  if (listed) return *this;
  return withSource(std::string(kRecommended), entries);
}

}  // namespace ruroz

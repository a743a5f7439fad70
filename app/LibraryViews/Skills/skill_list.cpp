#include "Skills/skill_list.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <atomic>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "Skills/compare_skill_copies.h"
#include "Skills/skill_availability.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/plugin_source.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_skill_core/records/record_rules.h"
#include "zevaved_contracts/spread.h"

namespace ruroz {
namespace {

constexpr std::string_view kSeparator = " \u00B7 ";
constexpr std::string_view kPersonal = "Personal";
constexpr std::string_view kBuiltIn = "Built-in";
constexpr std::string_view kPluginSuffix = " plugin";
constexpr std::string_view kCopies = " copies";
constexpr std::string_view kCopiesAvailableTo = " copies available to ";
constexpr std::string_view kAvailableTo = "Available to ";
constexpr std::string_view kNoAgent = "Not available to either agent";
constexpr std::string_view kHeaderHint = "Show or hide the individual installations";
constexpr std::string_view kExpanded = "Expanded";
constexpr std::string_view kCollapsed = "Collapsed";
constexpr std::string_view kCompareCopies = "Compare copies\u2026";
constexpr std::string_view kFolder = "Folder: ";
constexpr std::string_view kNoteHelp =
    "These are independent copies available to the same agent. Compare their instructions before deciding which to "
    "keep enabled.";

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

std::size_t copiesAvailableTo(const SkillNameGroup& group, AgentTool agent) {
  return static_cast<std::size_t>(std::ranges::count_if(
      group.copies, [&](const Skill* copy) { return copy->agents.contains(std::string(rawValue(agent))); }));
}

QStringList badgeTips(const Skill& skill) {
  QStringList tips;
  for (AgentTool agent : SkillRowText::badgeAgents(skill)) tips << qtext(kAvailableTo) + qtext(rawValue(agent));
  return tips;
}

// The row's detail line: the ownership label, then the skill folder when the
// name does not read as it, so that a name cannot pass for another skill.
QString detailLine(const Skill& skill) {
  QString line = qtext(ownershipLabel(skill));
  if (const QString folder = SkillRowText::folderNote(skill); !folder.isEmpty()) line += qtext(kSeparator) + folder;
  return line;
}

// What a row says to a screen reader: its texts and its marks' labels, as
// one element.
QString spoken(QStringList parts, const QStringList& marks) {
  parts << marks;
  parts.removeAll(QString());
  return parts.join(QStringLiteral(", "));
}

}  // namespace

QString groupingKey(std::string_view name) {
  // An ASCII name is its own composed form: it is trimmed and lower-cased in
  // place, as every name of the list is keyed on each listing.
  if (std::ranges::all_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!name.empty() && space(name.front())) name.remove_prefix(1);
    while (!name.empty() && space(name.back())) name.remove_suffix(1);
    QString key(static_cast<qsizetype>(name.size()), Qt::Uninitialized);
    for (qsizetype i = 0; i < key.size(); ++i) {
      const char c = name[static_cast<std::size_t>(i)];
      key[i] = QLatin1Char(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return key;
  }
  // QChar::isSpace is the Unicode White_Space set (U+0085, U+2028 and U+2029
  // included), which trimmed() cuts.
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))
      .trimmed()
      .toLower()
      .normalized(QString::NormalizationForm_C);
}

namespace {

// One pass, one hash look-up per skill; `skill(i)` is the i-th skill.
template <class At>
std::vector<SkillNameGroup> groupByName(std::size_t count, At skill) {
  std::vector<SkillNameGroup> groups;
  std::unordered_map<QString, std::size_t> indexOf;
  indexOf.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Skill* copy = skill(i);
    const auto [found, added] = indexOf.try_emplace(groupingKey(copy->name), groups.size());
    if (added) groups.push_back({found->first.toStdString(), {}});
    groups[found->second].copies.push_back(copy);
  }
  return groups;
}

}  // namespace

std::vector<SkillNameGroup> SkillNameGroup::groups(const std::vector<Skill>& skills) {
  return groupByName(skills.size(), [&](std::size_t i) { return &skills[i]; });
}

std::vector<SkillNameGroup> SkillNameGroup::groups(const std::vector<const Skill*>& skills) {
  return groupByName(skills.size(), [&](std::size_t i) { return skills[i]; });
}

std::optional<std::size_t> placeIn(const std::vector<Skill>& skills, const Skill* skill) {
  const std::less<const Skill*> before;
  if (!skill || before(skill, skills.data()) || !before(skill, skills.data() + skills.size())) return std::nullopt;
  return static_cast<std::size_t>(skill - skills.data());
}

std::vector<SkillNameGroup> SkillNameGrouping::groups(const SharedSkills& skills,
                                                      const std::vector<const Skill*>& part) {
  if (!skills) return SkillNameGroup::groups(part);
  if (of_.lock() != skills) {
    of_ = skills;
    groupOf_.assign(skills->size(), kUnkeyed);
    for (auto& shard : indexOf_) {
      shard.clear();
      shard.reserve(static_cast<qsizetype>(skills->size() / kShards + 1));
    }
    ids_.clear();
    slotOf_.clear();
  }
  if (std::ranges::any_of(part, [&](const Skill* s) { return !placeIn(*skills, s); }))
    return SkillNameGroup::groups(part);
  const Skill* first = skills->data();
  const auto placeOf = [&](const Skill* copy) { return static_cast<std::size_t>(copy - first); };
  std::vector<std::size_t> unkeyed;
  for (const Skill* copy : part)
    if (const std::size_t i = placeOf(copy); groupOf_[i] == kUnkeyed) unkeyed.push_back(i);
  key(*skills, unkeyed);

  // Each group's place, in the order its first copy comes, and its copies in
  // their order: sorted by group in two passes of numbers, then copied into
  // the groups on a few threads for a large part.
  std::vector<std::uint32_t> groupAt;  // by slot
  std::vector<std::uint32_t> slotOfCopy(part.size());
  std::vector<std::size_t> start(1, 0);
  for (std::size_t k = 0; k < part.size(); ++k) {
    const std::uint32_t group = groupOf_[placeOf(part[k])];
    std::int32_t& slot = slotOf_[group];
    if (slot < 0) {
      slot = static_cast<std::int32_t>(groupAt.size());
      groupAt.push_back(group);
      start.push_back(0);
    }
    slotOfCopy[k] = static_cast<std::uint32_t>(slot);
    ++start[static_cast<std::size_t>(slot) + 1];
  }
  for (std::size_t s = 1; s < start.size(); ++s) start[s] += start[s - 1];
  std::vector<const Skill*> bySlot(part.size());
  std::vector<std::size_t> next(start.begin(), start.end() - 1);
  for (std::size_t k = 0; k < part.size(); ++k) bySlot[next[slotOfCopy[k]]++] = part[k];
  for (const std::uint32_t group : groupAt) slotOf_[group] = -1;

  std::vector<SkillNameGroup> groups(groupAt.size());
  constexpr std::size_t kMadeAlone = 4096;
  zevaved_contracts::spread_parts(
      groups.size(), kMadeAlone, zevaved_contracts::spread_threads(8),
      [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t s = begin; s < end; ++s) {
          groups[s].id = ids_[groupAt[s]];
          groups[s].copies.assign(bySlot.begin() + static_cast<std::ptrdiff_t>(start[s]),
                                  bySlot.begin() + static_cast<std::ptrdiff_t>(start[s + 1]));
        }
      });
  return groups;
}

void SkillNameGrouping::follow(const SharedSkills& skills) {
  const auto from = of_.lock();
  if (!from || !skills || from == skills) return;
  std::vector<std::uint32_t> next(skills->size(), kUnkeyed);
  if (from->size() == skills->size() && groupOf_.size() == skills->size())
    for (std::size_t i = 0; i < next.size(); ++i)
      if ((*from)[i].name == (*skills)[i].name) next[i] = groupOf_[i];
  groupOf_ = std::move(next);
  of_ = skills;
}

void SkillNameGrouping::key(const std::vector<Skill>& skills, const std::vector<std::size_t>& unkeyed) {
  const std::size_t count = unkeyed.size();
  if (count == 0) return;
  constexpr std::size_t kKeyedAlone = 1024;
  const std::size_t threads = count < kKeyedAlone ? 1 : zevaved_contracts::spread_threads(8);
  const auto eachKey = [&](auto work) {
    zevaved_contracts::spread_parts(count, kKeyedAlone, threads, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) work(k);
    });
  };
  std::vector<QString> keys(count);
  std::vector<std::uint8_t> shardOf(count);
  eachKey([&](std::size_t k) {
    keys[k] = groupingKey(skills[unkeyed[k]].name);
    shardOf[k] = static_cast<std::uint8_t>(qHash(keys[k]) % kShards);
  });
  // A key new to its shard is numbered within the shard first (marked so);
  // the groups new in all shards are then numbered shard after shard.
  constexpr std::uint32_t kNew = 1U << 31;
  std::vector<std::uint32_t> entry(count);
  std::array<std::vector<std::size_t>, kShards> added;  // by shard: the first k of each new key
  zevaved_contracts::spread(kShards, threads, [&](std::size_t shard) {
    auto& index = indexOf_[shard];
    for (std::size_t k = 0; k < count; ++k) {
      if (shardOf[k] != shard) continue;
      auto found = index.constFind(keys[k]);
      if (found == index.constEnd()) {
        found = index.insert(keys[k], kNew | static_cast<std::uint32_t>(added[shard].size()));
        added[shard].push_back(k);
      }
      entry[k] = *found;
    }
  });
  std::array<std::uint32_t, kShards> base{};
  std::size_t total = ids_.size();
  for (std::size_t shard = 0; shard < kShards; ++shard) {
    base[shard] = static_cast<std::uint32_t>(total);
    total += added[shard].size();
  }
  ids_.resize(total);
  slotOf_.resize(total, -1);
  zevaved_contracts::spread(kShards, threads, [&](std::size_t shard) {
    auto& index = indexOf_[shard];
    for (std::size_t j = 0; j < added[shard].size(); ++j) {
      const QString& key = keys[added[shard][j]];
      const std::uint32_t group = base[shard] + static_cast<std::uint32_t>(j);
      index[key] = group;
      ids_[group] = key.toStdString();
    }
  });
  eachKey([&](std::size_t k) {
    groupOf_[unkeyed[k]] = entry[k] & kNew ? base[shardOf[k]] + (entry[k] & ~kNew) : entry[k];
  });
}

std::vector<AgentTool> SkillNameGroup::overlappingAgents() const {
  std::vector<AgentTool> agents;
  for (AgentTool agent : allAgentTools())
    if (copiesAvailableTo(*this, agent) >= 2) agents.push_back(agent);
  return agents;
}

std::string SkillNameGroup::sourceLabels() const {
  std::vector<std::string> labels;
  for (const Skill* copy : copies) {
    std::string label;
    if (const auto source = pluginSource(*copy))
      label = source->plugin + std::string(kPluginSuffix);
    else if (copy->managed)
      label = kBuiltIn;
    else
      label = kPersonal;
    if (std::ranges::find(labels, label) == labels.end()) labels.push_back(std::move(label));
  }
  std::ranges::sort(labels, [](const std::string& a, const std::string& b) {
    if ((a == kPersonal) != (b == kPersonal)) return a == kPersonal;
    // The collator may call distinct texts equal; plain order settles them.
    if (const int c = record_rules::finderCompare(a, b); c != 0) return c < 0;
    return record_rules::plainLess(a, b);
  });
  return joined(labels, kSeparator);
}

std::string SkillNameGroup::overlapText() const {
  std::vector<std::string> parts;
  for (AgentTool agent : overlappingAgents())
    parts.push_back(std::to_string(copiesAvailableTo(*this, agent)) + std::string(kCopiesAvailableTo) +
                    std::string(rawValue(agent)));
  return joined(parts, kSeparator);
}

namespace SkillRowText {

std::string_view availability(Availability availability) {
  switch (availability) {
    case Availability::available: return "Available";
    case Availability::enabledPlugin: return "Enabled plugin";
    case Availability::configuredPlugin: return "Configured plugin";
    case Availability::disabled: return "Disabled";
    case Availability::cached: return "Cached only";
    case Availability::older: return "Other cached version";
    case Availability::unknown: return "Unverified";
  }
  return "Unverified";
}

std::string copyTitle(const Skill& skill) {
  if (const auto source = pluginSource(skill)) return source->plugin + std::string(kPluginSuffix);
  if (skill.managed) return std::string(kBuiltIn) + " skill";
  return std::string(kPersonal) + " copy";
}

std::string copySubtitle(const Skill& skill) {
  const auto source = pluginSource(skill);
  if (!source) return skill.scopes.contains("Project") ? "Project" : "Your library";
  // A std::set of strings is already in plain byte order.
  std::string subtitle = source->agent + std::string(kSeparator) +
                         joined(std::vector<std::string>(skill.scopes.begin(), skill.scopes.end()), "/");
  if (const auto version = pluginVersion(skill)) subtitle += std::string(kSeparator) + "v" + *version;
  if (skill.agents.empty()) subtitle += std::string(kSeparator) + "Inactive";
  return subtitle;
}

std::vector<AgentTool> badgeAgents(const Skill& skill) {
  std::vector<AgentTool> agents;
  for (AgentTool agent : allAgentTools())
    if (skill.agents.contains(std::string(rawValue(agent)))) agents.push_back(agent);
  return agents;
}

QString folderNote(const Skill& skill) {
  const auto folder = skill.folderUnlikeName();
  return folder ? qtext(kFolder) + shownText(*folder) : QString();
}

}  // namespace SkillRowText

// --- Rows ---------------------------------------------------------------------------------------

SkillListModel::SkillListModel(QObject* parent) : QAbstractListModel(parent) {}

void SkillListModel::show(const std::vector<Skill>& skills, const std::set<std::string>& expanded) {
  auto held = std::make_shared<const std::vector<Skill>>(skills);
  auto groups = SkillNameGroup::groups(*held);
  show(std::move(held), std::move(groups), expanded);
}

void SkillListModel::retarget(SharedSkills skills, const std::function<const Skill*(const Skill*)>& moved) {
  for (auto& group : groups_)
    for (const Skill*& copy : group.copies) copy = moved(copy);
  skills_ = std::move(skills);
}

void SkillListModel::show(SharedSkills skills, std::vector<SkillNameGroup> groups,
                          const std::set<std::string>& expanded) {
  beginResetModel();
  // The skills the old rows pointed into go only once the new rows are in.
  SharedSkills previous = std::exchange(skills_, std::move(skills));
  groups_ = std::move(groups);
  open_.assign(groups_.size(), false);
  rows_.clear();
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    const auto& group = groups_[g];
    if (group.copies.size() == 1) {
      rows_.push_back({Kind::skill, g, 0});
      continue;
    }
    rows_.push_back({Kind::header, g, 0});
    open_[g] = expanded.contains(group.id);
    if (!open_[g]) continue;
    for (std::size_t c = 0; c < group.copies.size(); ++c) rows_.push_back({Kind::copy, g, c});
    rows_.push_back({Kind::footer, g, 0});
  }
  endResetModel();
}

const SkillListModel::Row* SkillListModel::rowAt(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this || index.row() < 0 || std::size_t(index.row()) >= rows_.size())
    return nullptr;
  return &rows_[std::size_t(index.row())];
}

SkillListModel::Kind SkillListModel::kind(const QModelIndex& index) const {
  const Row* row = rowAt(index);
  return row ? row->kind : Kind::skill;
}

const Skill* SkillListModel::skillAt(const QModelIndex& index) const {
  const Row* row = rowAt(index);
  if (!row || (row->kind != Kind::skill && row->kind != Kind::copy)) return nullptr;
  return groups_[row->group].copies[row->copy];
}

const SkillNameGroup* SkillListModel::groupAt(const QModelIndex& index) const {
  const Row* row = rowAt(index);
  return row ? &groups_[row->group] : nullptr;
}

QModelIndex SkillListModel::indexOfSkill(const std::string& id) const {
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const Row& row = rows_[r];
    if ((row.kind == Kind::skill || row.kind == Kind::copy) && groups_[row.group].copies[row.copy]->id() == id)
      return index(int(r));
  }
  return {};
}

QModelIndex SkillListModel::indexOfGroup(const std::string& groupId, Kind kind) const {
  for (std::size_t r = 0; r < rows_.size(); ++r)
    if (rows_[r].kind == kind && groups_[rows_[r].group].id == groupId) return index(int(r));
  return {};
}

int SkillListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SkillListModel::data(const QModelIndex& index, int role) const {
  const Row* row = rowAt(index);
  if (!row) return {};
  // The view asks for a role at a time, every row on each listing: each
  // role makes only its own texts.
  if (role == kindRole) return static_cast<int>(row->kind);
  const SkillNameGroup& group = groups_[row->group];
  const Skill& first = *group.copies.front();
  const Skill& skill = *group.copies[row->copy];
  const bool open = open_[row->group];

  switch (row->kind) {
    case Kind::skill:
    case Kind::copy: {
      const bool isCopy = row->kind == Kind::copy;
      const auto unavailableText = [&] {
        if (!skill.agents.empty()) return QString();
        return isCopy ? qtext(kNoAgent) : qtext(SkillRowText::availability(skill.availability));
      };
      switch (role) {
        case idRole: return qtext(skill.id());
        case Qt::DisplayRole:
          return isCopy ? shownText(SkillRowText::copyTitle(skill)) : shownText(skill.name);
        case nameRole: return shownText(skill.name);
        case summaryRole: return shownText(skill.summary);
        case ownershipRole: return detailLine(skill);
        case copyTitleRole: return shownText(SkillRowText::copyTitle(skill));
        case copySubtitleRole: return shownText(SkillRowText::copySubtitle(skill));
        case agentsRole: {
          QStringList agents;
          for (AgentTool agent : SkillRowText::badgeAgents(skill)) agents << qtext(rawValue(agent));
          return agents;
        }
        case badgeTipsRole: return badgeTips(skill);
        case unavailableRole: return unavailableText();
        case Qt::AccessibleTextRole: {
          const QStringList marks = badgeTips(skill) + QStringList{unavailableText()};
          return isCopy
                     ? spoken({shownText(SkillRowText::copyTitle(skill)), shownText(SkillRowText::copySubtitle(skill))},
                              marks)
                     : spoken({shownText(skill.name), shownText(skill.summary), detailLine(skill)}, marks);
        }
      }
      return {};
    }
    case Kind::header:
      switch (role) {
        case idRole: return qtext(group.id);
        case Qt::DisplayRole:
        case nameRole: return shownText(first.name);
        case copyCountRole: return static_cast<int>(group.copies.size());
        case sourceLabelsRole: return shownText(group.sourceLabels());
        case expandedRole: return open;
        case accessibleValueRole: return qtext(open ? kExpanded : kCollapsed);
        case Qt::AccessibleTextRole:
          return shownText(first.name) + QStringLiteral(", ") + QString::number(group.copies.size()) + qtext(kCopies);
        case Qt::AccessibleDescriptionRole:
        case Qt::ToolTipRole: return qtext(kHeaderHint);
      }
      return {};
    case Kind::footer:
      switch (role) {
        case idRole: return qtext(group.id);
        case Qt::DisplayRole: return qtext(kCompareCopies);
        case copyCountRole: return static_cast<int>(group.copies.size());
        case overlapRole: return qtext(group.overlapText());
        case noteToolTipRole: return group.overlappingAgents().empty() ? QString() : qtext(kNoteHelp);
        case expandedRole: return open;
        case Qt::AccessibleTextRole: return spoken({qtext(group.overlapText())}, {qtext(kCompareCopies)});
      }
      return {};
  }
  return {};
}

Qt::ItemFlags SkillListModel::flags(const QModelIndex& index) const {
  const Row* row = rowAt(index);
  if (!row) return Qt::NoItemFlags;
  if (row->kind == Kind::header || row->kind == Kind::footer) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// --- The list -----------------------------------------------------------------------------------

GroupedSkillList::GroupedSkillList(LibraryModel& model, QWidget* parent)
    : RowListView(parent), model_(model), rows_(new SkillListModel(this)), delegate_(new SkillRowDelegate(this)) {
  setObjectName("skillList");
  setAccessibleName("Skills");
  setModel(rows_);
  setItemDelegate(delegate_);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setResizeMode(QListView::Adjust);
  setUniformItemSizes(false);
  setFrameShape(QFrame::NoFrame);
  setMouseTracking(true);

  // The initial values open nothing; only later changes reveal. The rows
  // point into the model's skills.
  filtered_ = model_.passingFilters();
  showRows(model_.sharedSkills(), grouping_.groups(model_.sharedSkills(), filtered_));

  connect(&model_, &LibraryModel::skillsChanged, this, qOverload<>(&GroupedSkillList::listFiltered));
  for (auto signal : {&LibraryModel::presentationsChanged, &LibraryModel::categoryChanged,
                      &LibraryModel::searchChanged, &LibraryModel::agentFilterChanged,
                      &LibraryModel::statusFilterChanged, &LibraryModel::updatesOnlyChanged,
                      &LibraryModel::updateEntriesChanged, &LibraryModel::projectChanged})
    connect(&model_, signal, this, &GroupedSkillList::refilter);
  // The rows shown are the filtered skills': each signal above lists them.
  connect(&model_, &LibraryModel::selectionChanged, this, [this] {
    if (reveal(rows_->groups()))
      showRows(rows_->skills(), rows_->groups());
    else
      followSelection();
  });
}

GroupedSkillList::~GroupedSkillList() = default;

void GroupedSkillList::listFiltered() { listFiltered(model_.passingFilters()); }

namespace {

// What a skill's row shows of it: all of it but its text, which only the
// reader shows.
auto rowFields(const Skill& s) {
  return std::tie(s.stableID, s.file, s.name, s.summary, s.agents, s.sources, s.managed, s.locations, s.availability,
                  s.statusDetail, s.scopes, s.modified);
}

// Whether these skills are those of the same ids, in their order.
bool sameIds(const std::vector<const Skill*>& skills, const std::vector<const Skill*>& others) {
  return std::ranges::equal(skills, others, [](const Skill* s, const Skill* o) { return s->file == o->file; });
}

}  // namespace

bool GroupedSkillList::showsAlready(const std::vector<const Skill*>& passed) const {
  if (passed.size() != filtered_.size()) return false;
  // Compared in parts on a few threads: a listing's last step compares every
  // row of a large library.
  constexpr std::size_t kComparedAlone = 2048;
  std::atomic<bool> same = true;
  zevaved_contracts::spread_parts(
      passed.size(), kComparedAlone, zevaved_contracts::spread_threads(8),
      [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; same && k < end; ++k)
          if (passed[k]->file != filtered_[k]->file || rowFields(*passed[k]) != rowFields(*filtered_[k])) same = false;
      });
  return same;
}

void GroupedSkillList::listFiltered(const std::vector<const Skill*>& passed) {
  // The same skills again with new texts only (a first listing's last step,
  // its rows shown before its texts came) keep their rows, pointing into the
  // new skills: making thousands of rows again would hold up the window for
  // a frame or more.
  if (showsAlready(passed)) {
    // Each row finds the skill that replaces its own by that one's place
    // among the skills the rows point into: hashing the pointers of a large
    // library took a good part of a frame.
    const SkillListModel::SharedSkills shown = rows_->skills();
    std::vector<const Skill*> next(shown ? shown->size() : 0, nullptr);
    std::vector<std::pair<const Skill*, const Skill*>> moved;
    moved.reserve(passed.size());
    for (std::size_t k = 0; k < passed.size(); ++k) {
      moved.emplace_back(filtered_[k], passed[k]);
      if (const auto at = shown ? placeIn(*shown, filtered_[k]) : std::nullopt) next[*at] = passed[k];
    }
    rows_->retarget(model_.sharedSkills(), [&](const Skill* row) {
      const auto at = shown ? placeIn(*shown, row) : std::nullopt;
      return at ? next[*at] : nullptr;
    });
    delegate_->follow(model_.sharedSkills(), moved);
    grouping_.follow(model_.sharedSkills());
    filtered_ = passed;
    return;
  }
  const bool others = !sameIds(passed, filtered_);
  filtered_ = passed;
  auto groups = grouping_.groups(model_.sharedSkills(), passed);
  if (others) reveal(groups);
  showRows(model_.sharedSkills(), std::move(groups));
}

void GroupedSkillList::refilter() {
  const std::vector<const Skill*> passed = model_.passingFilters();
  if (sameIds(passed, filtered_)) return;
  listFiltered(passed);
}

void GroupedSkillList::revealSelection() {
  if (reveal(rows_->groups())) showRows(rows_->skills(), rows_->groups());
}

bool GroupedSkillList::reveal(const std::vector<SkillNameGroup>& groups) {
  const auto& selection = model_.selection();
  if (!selection) return false;
  for (const auto& group : groups) {
    if (group.copies.size() < 2) continue;
    for (const Skill* copy : group.copies)
      if (copy->id() == *selection) return expanded_.insert(group.id).second;
  }
  return false;
}

void GroupedSkillList::showRows(SkillListModel::SharedSkills skills, std::vector<SkillNameGroup> groups) {
  // Opening a group or typing in the search keeps the list where it was.
  const int scrolled = verticalScrollBar()->value();
  following_ = true;
  rows_->show(std::move(skills), std::move(groups), expanded_);
  following_ = false;
  // The new rows' heights first, so that the scroll range holds them.
  doItemsLayout();
  verticalScrollBar()->setValue(scrolled);
  followSelection();
}

void GroupedSkillList::followSelection() {
  // Showing the model's selection never scrolls the list; only the user's
  // own moves do.
  const bool scrolls = hasAutoScroll();
  setAutoScroll(false);
  following_ = true;
  const auto& selection = model_.selection();
  const QModelIndex row = selection ? rows_->indexOfSkill(*selection) : QModelIndex();
  if (row.isValid())
    selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
  else
    selectionModel()->clear();
  following_ = false;
  setAutoScroll(scrolls);
}

void GroupedSkillList::choose(const std::string& id) {
  model_.select(id);
  // A declined change leaves the model's selection as it was: show that one.
  followSelection();
}

void GroupedSkillList::toggle(const std::string& groupId) {
  if (!expanded_.erase(groupId)) expanded_.insert(groupId);
  showRows(rows_->skills(), rows_->groups());
}

void GroupedSkillList::compare(const SkillNameGroup& group) {
  comparison_ = group;
  comparisonSkills_ = rows_->skills();
  std::vector<Skill> rest;
  for (auto copy = group.copies.begin() + 1; copy != group.copies.end(); ++copy) rest.push_back(**copy);
  auto* sheet = new CompareSkillCopiesView(*group.copies.front(), std::move(rest), window());
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  connect(sheet, &QDialog::finished, this, [this] {
    comparison_.reset();
    comparisonSkills_.reset();
  });
  sheet->open();
}

QStyleOptionViewItem GroupedSkillList::rowOption(const QModelIndex& index) const {
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  if (selectionModel()->isSelected(index)) option.state |= QStyle::State_Selected;
  return option;
}

bool GroupedSkillList::activate(const QModelIndex& index, std::optional<QPoint> at) {
  const SkillNameGroup* group = rows_->groupAt(index);
  if (!group) return false;
  switch (rows_->kind(index)) {
    case SkillListModel::Kind::header: {
      toggle(group->id);
      return true;
    }
    case SkillListModel::Kind::footer: {
      bool onLink = !at;
      if (at)
        for (const auto& area : delegate_->hitAreas(rowOption(index), index))
          if (area.area == SkillRowDelegate::Area::compare && area.rect.contains(*at)) onLink = true;
      if (onLink) {
        const SkillNameGroup chosen = *group;
        compare(chosen);
      }
      return true;
    }
    case SkillListModel::Kind::skill:
    case SkillListModel::Kind::copy: break;
  }
  return false;
}

void GroupedSkillList::mousePressEvent(QMouseEvent* event) {
  // Selection goes through the model alone; the view's own click selection
  // would show a change the model may decline.
  setFocus(Qt::MouseFocusReason);
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  const QModelIndex index = indexAt(event->position().toPoint());
  if (!index.isValid() || activate(index, event->position().toPoint())) return;
  if (const Skill* skill = rows_->skillAt(index)) choose(skill->id());
}

void GroupedSkillList::mouseMoveEvent(QMouseEvent* event) {
  // Dragging must not move the selection past the model.
  if (event->buttons() != Qt::NoButton) {
    event->accept();
    return;
  }
  QListView::mouseMoveEvent(event);
}

void GroupedSkillList::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void GroupedSkillList::keyPressEvent(QKeyEvent* event) {
  const bool press = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (press && activate(currentIndex(), std::nullopt)) {
    event->accept();
    return;
  }
  // Handled here, and accepted, so that no context-menu event follows.
  const bool menuKey = event->key() == Qt::Key_Menu ||
                       (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
  if (menuKey && requestActions()) {
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

bool GroupedSkillList::requestActions() {
  const QModelIndex current = currentIndex();
  const Skill* skill = rows_->skillAt(current);
  // The actions act on the model's selection; a row it declined is not it.
  if (!skill || model_.selection() != skill->id()) return false;
  const QRect row = visualRect(current);
  emit actionsRequested(viewport()->mapToGlobal(QPoint(row.left() + row.height() / 2, row.bottom())));
  return true;
}

void GroupedSkillList::contextMenuEvent(QContextMenuEvent* event) {
  if (event->reason() == QContextMenuEvent::Keyboard) {
    requestActions();
    return;
  }
  const Skill* skill = rows_->skillAt(indexAt(event->pos()));
  if (!skill) return;
  auto* menu = new SkillAvailabilityMenu(model_, *skill, this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void GroupedSkillList::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  RowListView::currentChanged(current, previous);
  if (following_) return;
  const Skill* skill = rows_->skillAt(current);
  if (!skill || model_.selection() == skill->id()) return;
  // The keys moved the view's cursor; the model answers after this signal
  // has finished, since its answer may rebuild the rows.
  QMetaObject::invokeMethod(
      this, [this, id = skill->id()] { choose(id); }, Qt::QueuedConnection);
}

void GroupedSkillList::focusInEvent(QFocusEvent* event) {
  // Coming back (Tab, or a window made active again once an alert went)
  // without a current row, the item view makes its first row current. That
  // is no choice of the user's while the model's selection has no row (the
  // skill of a draft kept after it went from the disk, or one the filters
  // hide): taken as one it would leave that skill, and the unsaved-edit
  // prompt it asks, once closed, brings the focus back here, again and
  // again. The view shows the model's selection instead.
  if (model_.selection() && !rows_->indexOfSkill(*model_.selection()).isValid()) {
    following_ = true;
    RowListView::focusInEvent(event);
    following_ = false;
    followSelection();
  } else {
    RowListView::focusInEvent(event);
  }
}

QItemSelectionModel::SelectionFlags GroupedSkillList::selectionCommand(const QModelIndex& index,
                                                                       const QEvent* event) const {
  // A header or footer under the cursor leaves the selected skill shown.
  if (!rows_->skillAt(index)) return QItemSelectionModel::NoUpdate;
  return QListView::selectionCommand(index, event);
}

void GroupedSkillList::showEvent(QShowEvent* event) {
  QListView::showEvent(event);
  if (shown_) return;
  shown_ = true;
  revealSelection();
}

void GroupedSkillList::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  // A row is as tall as its summary's lines at the viewport's width, and the
  // list lays its rows out again for a change of height only: a scroll bar
  // that comes or goes (a search cleared, say) changes the width alone.
  if (event->size().width() != event->oldSize().width()) scheduleDelayedItemsLayout();
}

}  // namespace ruroz

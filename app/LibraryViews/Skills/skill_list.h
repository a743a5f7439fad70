#pragma once
// The skills list of the Skills place: the filtered skills gathered by name,
// so that separate copies of one skill sit together in a group that opens
// and closes; a name with one skill is an ordinary row. The list selects
// through the model, offers each skill's availability menu as its context
// menu and opens the comparison of a group's copies. It changes nothing on
// disk itself.
#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QSet>
#include <QString>
#include <QStyledItemDelegate>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ruroz_window_shell/row_list_view.h"
#include "ruroz_skill_core/agent_records.h"
#include "ruroz_skill_core/skill.h"

namespace ruroz {

class LibraryModel;
struct SkillRowFonts;

// The name skills are grouped by: without the white space and line breaks
// around it, lower-cased with the full Unicode mapping, in NFC so that
// canonically equal names meet.
QString groupingKey(std::string_view name);

// The copies of one name, in list order. The copies point to skills held
// elsewhere (the list's skills), which outlive the group.
struct SkillNameGroup {
  std::string id;  // the grouping key
  std::vector<const Skill*> copies;

  // Groups in the order their first skills come; copies keep the input order.
  static std::vector<SkillNameGroup> groups(const std::vector<Skill>& skills);
  static std::vector<SkillNameGroup> groups(const std::vector<const Skill*>& skills);
  // The agents two or more copies are available to, Claude first.
  std::vector<AgentTool> overlappingAgents() const;
  // The header's second line: "Personal", then the other labels in the file
  // manager's order, joined with " · ".
  std::string sourceLabels() const;
  // The footer's note: "3 copies available to Codex", per overlapping agent.
  std::string overlapText() const;
};

// The place of `skill` in `skills`, when it is one of them.
std::optional<std::size_t> placeIn(const std::vector<Skill>& skills, const Skill* skill);

// The name groups of parts of one list of skills, as SkillNameGroup::groups
// makes them, kept so that each skill's name is keyed once per list: typing
// in the search groups what passes by looking its skills' groups up.
class SkillNameGrouping {
 public:
  using SharedSkills = std::shared_ptr<const std::vector<Skill>>;
  // `part` points into `skills`; the kept keys start again for another list.
  std::vector<SkillNameGroup> groups(const SharedSkills& skills, const std::vector<const Skill*>& part);
  // The list grouped is replaced by `skills` (a listing's last step brings
  // the same skills with their texts): a skill at a place where the list
  // held one of the same name keeps its group.
  void follow(const SharedSkills& skills);

 private:
  static constexpr std::uint32_t kUnkeyed = UINT32_MAX;
  // The keys are kept in shards by their hash, each filled by one thread: a
  // listing's first grouping enters 50,000 keys.
  static constexpr std::size_t kShards = 16;
  // Groups the skills at these places of `skills` that have none yet.
  void key(const std::vector<Skill>& skills, const std::vector<std::size_t>& unkeyed);
  std::weak_ptr<const std::vector<Skill>> of_;
  std::vector<std::uint32_t> groupOf_;  // by the skill's place in the list
  std::array<QHash<QString, std::uint32_t>, kShards> indexOf_;  // the key's group
  std::vector<std::string> ids_;        // by group
  std::vector<std::int32_t> slotOf_;    // by group: its place in the groups being made
};

// The texts a row shows of a skill.
namespace SkillRowText {
// "Available", "Enabled plugin", …, "Unverified".
std::string_view availability(Availability availability);
// A copy row's first and second lines.
std::string copyTitle(const Skill& skill);
std::string copySubtitle(const Skill& skill);
// The agents whose badge a row shows, Claude first.
std::vector<AgentTool> badgeAgents(const Skill& skill);
// "Folder: " and the skill folder's name, as shown, when the name does not
// read as the folder (Skill::folderUnlikeName); empty otherwise.
QString folderNote(const Skill& skill);
}  // namespace SkillRowText

// The rows of the list: one per single skill, and per group its header and,
// while it is open, its copies and footer. Headers and footers cannot be
// selected.
class SkillListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum class Kind { skill, header, copy, footer };
  enum Role {
    kindRole = Qt::UserRole + 1,  // Kind as int
    idRole,                       // the skill's id, or the group's id for header and footer
    nameRole,                     // the skill's name; a header's: its first copy's, as written
    summaryRole,                  // skill rows
    ownershipRole,                // skill rows: whose copy it is
    copyTitleRole,                // copy rows
    copySubtitleRole,             // copy rows
    agentsRole,                   // skill and copy rows: the agents with a badge, Claude first (QStringList)
    badgeTipsRole,                // the badges' tool tips, in the same order (QStringList)
    unavailableRole,              // the dashed circle's tool tip; empty when no circle shows
    copyCountRole,                // header and footer rows
    sourceLabelsRole,             // header rows
    overlapRole,                  // footer rows; empty when no agent has two copies
    noteToolTipRole,              // footer rows: the overlap note's tool tip; empty without a note
    expandedRole,                 // header and footer rows
    accessibleValueRole,          // header rows: "Expanded" or "Collapsed"
  };

  explicit SkillListModel(QObject* parent = nullptr);

  using SharedSkills = std::shared_ptr<const std::vector<Skill>>;
  // Rebuilds the rows for the skills (in list order, copied) and the open
  // groups.
  void show(const std::vector<Skill>& skills, const std::set<std::string>& expanded);
  // Rebuilds the rows for groups whose copies point into `skills`, which
  // the rows keep for as long as they show them.
  void show(SharedSkills skills, std::vector<SkillNameGroup> groups, const std::set<std::string>& expanded);
  // The same rows, each copy pointing to `moved(copy)` in other skills that
  // show the same: no row is made again.
  void retarget(SharedSkills skills, const std::function<const Skill*(const Skill*)>& moved);
  const std::vector<SkillNameGroup>& groups() const { return groups_; }
  const SharedSkills& skills() const { return skills_; }

  Kind kind(const QModelIndex& index) const;
  // The skill of a skill or copy row; null for the other rows.
  const Skill* skillAt(const QModelIndex& index) const;
  // The group a row belongs to.
  const SkillNameGroup* groupAt(const QModelIndex& index) const;
  // The skill or copy row of a skill id; invalid while its group is closed
  // or the skill is not listed.
  QModelIndex indexOfSkill(const std::string& id) const;
  // The header or footer row of a group; invalid when it has none.
  QModelIndex indexOfGroup(const std::string& groupId, Kind kind) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct Row {
    Kind kind;
    std::size_t group;
    std::size_t copy;  // skill and copy rows
  };
  const Row* rowAt(const QModelIndex& index) const;

  SharedSkills skills_;
  std::vector<SkillNameGroup> groups_;
  std::vector<bool> open_;  // per group
  std::vector<Row> rows_;
};

// Paints the skill, copy, header and footer rows, and tells the tool tip of
// the part of a row under the pointer.
class SkillRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // The parts of a row that answer on their own: an agent's badge, the
  // dashed circle, a header, the footer's note and its comparison link.
  enum class Area { badge, unavailable, header, note, compare };
  struct HitArea {
    Area area;
    QRect rect;
    QString toolTip;  // empty: none
  };

  explicit SkillRowDelegate(QObject* parent = nullptr);
  ~SkillRowDelegate() override;

  std::vector<HitArea> hitAreas(const QStyleOptionViewItem& option, const QModelIndex& index) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  // The rows now point at `skills`, each to the skill `moved` names for the
  // one it showed, which a row shows alike: the widths kept follow them, as
  // do those of a skill at a place where the list held one of the same
  // summary.
  void follow(const std::shared_ptr<const std::vector<Skill>>& skills,
              const std::vector<std::pair<const Skill*, const Skill*>>& moved);

 private:
  // The fonts rows are measured and painted in, kept while the
  // application's font stays.
  const SkillRowFonts& fonts() const;
  // Measures summaries left waiting, a share at a time, and has the view
  // lay its rows out again once none waits.
  void measureWaiting();
  // The place of a skill row's skill in the rows' skills, when the row is
  // the list's; the widths kept start again when the rows show other skills.
  std::optional<std::size_t> measuredPlace(const QModelIndex& index) const;

  mutable std::unique_ptr<SkillRowFonts> fonts_;
  // Shaping a summary's text is what measuring a row costs: a turn of the
  // event loop measures this many new summaries at most, so that a list of
  // many thousands never holds up a frame.
  static constexpr int kMeasuredPerTurn = 400;
  mutable int measuredThisTurn_ = 0;
  // Summaries of rows not of the list's own model that wait to be measured.
  mutable QSet<QString> waiting_;
  mutable QTimer measureLater_;
  // The summaries' widths by the skill's place in the skills `advancesFor_`;
  // a skill whose summary waits to be measured is kept as waiting, so that
  // laying the rows out meanwhile reads no text either.
  static constexpr int kUnmeasured = -2;
  static constexpr int kWaiting = -1;
  mutable std::vector<int> advanceAt_;
  mutable std::weak_ptr<const std::vector<Skill>> advancesFor_;
  // The first place that may wait to be measured.
  mutable std::size_t waitingFrom_ = 0;
};

class GroupedSkillList : public RowListView {
  Q_OBJECT

 public:
  explicit GroupedSkillList(LibraryModel& model, QWidget* parent = nullptr);
  ~GroupedSkillList() override;

  // The ids of the open groups.
  const std::set<std::string>& expanded() const { return expanded_; }
  // Opens the group that holds the selected skill; never closes one.
  void revealSelection();
  SkillListModel* rows() const { return rows_; }
  SkillRowDelegate* rowDelegate() const { return delegate_; }
  // The group whose copies are being compared, while the comparison is open.
  const std::optional<SkillNameGroup>& comparison() const { return comparison_; }
  // Opens or closes a group, as a click on its header does.
  void toggle(const std::string& groupId);
  // The options the delegate paints a row with.
  QStyleOptionViewItem rowOption(const QModelIndex& index) const;

 signals:
  // The context-menu key or Shift+F10 on the focused skill, which is the
  // selected one: its actions menu is asked for at `at` (global), below
  // its row.
  void actionsRequested(QPoint at);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event = nullptr) const override;

 private:
  // Lists the filtered skills again; opens the selection's group when the
  // filtered ids changed.
  void listFiltered();
  void listFiltered(const std::vector<const Skill*>& passed);
  // Whether the rows shown are these skills', in this order, as a row
  // shows them.
  bool showsAlready(const std::vector<const Skill*>& passed) const;
  // The filters or what they read changed, not the skills: the rows are
  // made again only when other skills pass (a library of thousands takes a
  // moment to list, and a batch of its texts changes no row).
  void refilter();
  // Inserts the group of the selected skill into `expanded_`; true when it
  // was closed.
  bool reveal(const std::vector<SkillNameGroup>& groups);
  void showRows(SkillListModel::SharedSkills skills, std::vector<SkillNameGroup> groups);
  // Shows the model's selection in the view.
  void followSelection();
  // The user's choice of a row: the model decides, the view follows it.
  void choose(const std::string& id);
  void compare(const SkillNameGroup& group);
  // Asks for the focused skill's actions menu; false when no selected skill
  // has the focus.
  bool requestActions();
  // What a click or key does on a row that is not a skill's.
  bool activate(const QModelIndex& index, std::optional<QPoint> at);

  LibraryModel& model_;
  std::set<std::string> expanded_;
  SkillListModel* rows_ = nullptr;
  SkillRowDelegate* delegate_ = nullptr;
  std::optional<SkillNameGroup> comparison_;
  // The skills the compared copies point into, while they are compared.
  SkillListModel::SharedSkills comparisonSkills_;
  // The skills the rows were made from, in the filters' order (pointing
  // into the rows' skills).
  std::vector<const Skill*> filtered_;
  SkillNameGrouping grouping_;
  bool following_ = false;
  bool shown_ = false;
};

}  // namespace ruroz

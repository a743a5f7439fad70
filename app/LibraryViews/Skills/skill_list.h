#pragma once
// The skills list of the Skills place: the filtered skills gathered by name,
// so that separate copies of one skill sit together in a group that opens
// and closes; a name with one skill is an ordinary row. The list selects
// through the model, offers each skill's availability menu as its context
// menu and opens the comparison of a group's copies. It changes nothing on
// disk itself.
#include <QAbstractListModel>
#include <QListView>
#include <QString>
#include <QStyledItemDelegate>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ruroz_skill_core/agent_records.h"
#include "ruroz_skill_core/skill.h"

namespace ruroz {

class LibraryModel;

// The name skills are grouped by: without the white space and line breaks
// around it, lower-cased with the full Unicode mapping, in NFC so that
// canonically equal names meet.
QString groupingKey(std::string_view name);

// The copies of one name, in list order.
struct SkillNameGroup {
  std::string id;  // the grouping key
  std::vector<Skill> copies;

  // Groups in the order their first skills come; copies keep the input order.
  static std::vector<SkillNameGroup> groups(const std::vector<Skill>& skills);
  // The agents two or more copies are available to, Claude first.
  std::vector<AgentTool> overlappingAgents() const;
  // The header's second line: "Personal", then the other labels in the file
  // manager's order, joined with " · ".
  std::string sourceLabels() const;
  // The footer's note: "3 copies available to Codex", per overlapping agent.
  std::string overlapText() const;
};

// The texts a row shows of a skill.
namespace SkillRowText {
// "Available", "Enabled plugin", …, "Unverified".
std::string_view availability(Availability availability);
// A copy row's first and second lines.
std::string copyTitle(const Skill& skill);
std::string copySubtitle(const Skill& skill);
}  // namespace SkillRowText

// The rows of the list: one per single skill, and per group its header and,
// while it is open, its copies and footer.
class SkillListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum class Kind { skill, header, copy, footer };
  enum Role {
    kindRole = Qt::UserRole + 1,  // Kind as int
    idRole,                       // the skill's id, or the group's id for header and footer
  };

  explicit SkillListModel(QObject* parent = nullptr);

  // Rebuilds the rows for the skills (in list order) and the open groups.
  void show(const std::vector<Skill>& skills, const std::set<std::string>& expanded);
  const std::vector<SkillNameGroup>& groups() const { return groups_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  std::vector<SkillNameGroup> groups_;
};

// Paints the skill, copy, header and footer rows.
class SkillRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
};

class GroupedSkillList : public QListView {
  Q_OBJECT

 public:
  explicit GroupedSkillList(LibraryModel& model, QWidget* parent = nullptr);
  ~GroupedSkillList() override;

  // The ids of the open groups.
  const std::set<std::string>& expanded() const { return expanded_; }
  // Opens the group that holds the selected skill; never closes one.
  void revealSelection();
  SkillListModel* rows() const { return rows_; }

 private:
  LibraryModel& model_;
  std::set<std::string> expanded_;
  SkillListModel* rows_ = nullptr;
};

}  // namespace ruroz

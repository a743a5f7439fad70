#include "Skills/skill_list.h"

#include "ruroz_app_core/library_model.h"

namespace ruroz {

QString groupingKey(std::string_view name) { return QString::fromUtf8(name.data(), qsizetype(name.size())); }

std::vector<SkillNameGroup> SkillNameGroup::groups(const std::vector<Skill>&) { return {}; }
std::vector<AgentTool> SkillNameGroup::overlappingAgents() const { return {}; }
std::string SkillNameGroup::sourceLabels() const { return {}; }
std::string SkillNameGroup::overlapText() const { return {}; }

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
std::string copyTitle(const Skill&) { return {}; }
std::string copySubtitle(const Skill&) { return {}; }
}  // namespace SkillRowText

SkillListModel::SkillListModel(QObject* parent) : QAbstractListModel(parent) {}
void SkillListModel::show(const std::vector<Skill>&, const std::set<std::string>&) {}
int SkillListModel::rowCount(const QModelIndex&) const { return 0; }
QVariant SkillListModel::data(const QModelIndex&, int) const { return {}; }
Qt::ItemFlags SkillListModel::flags(const QModelIndex& index) const { return QAbstractListModel::flags(index); }

GroupedSkillList::GroupedSkillList(LibraryModel& model, QWidget* parent)
    : QListView(parent), model_(model), rows_(new SkillListModel(this)) {
  setObjectName("skillList");
  setModel(rows_);
}

GroupedSkillList::~GroupedSkillList() = default;

void GroupedSkillList::revealSelection() {}

}  // namespace ruroz

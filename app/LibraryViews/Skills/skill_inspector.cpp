#include "Skills/skill_inspector.h"

namespace ruroz {

SkillInspector::SkillInspector(Skill skill, std::filesystem::path home, std::shared_ptr<Desktop> desktop,
                               QWidget* parent)
    : QScrollArea(parent), skill_(std::move(skill)), home_(std::move(home)), desktop_(std::move(desktop)) {
  setObjectName("skillInspector");
}

QString SkillInspector::displayPath(const std::filesystem::path& path, const std::filesystem::path&) {
  return QString::fromStdString(path.string());
}

}  // namespace ruroz

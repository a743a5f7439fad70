#pragma once
// The inspector column for the selected skill: which agents load it, where it
// came from, whether it can be edited in place, where its file is, when it
// last changed and which other folders link to it. Its one action reveals
// the skill's file in the file manager.
#include <QScrollArea>
#include <QString>
#include <filesystem>
#include <memory>
#include <vector>

#include "ruroz_app_core/user_prompts.h"
#include "ruroz_skill_core/skill.h"

namespace ruroz {

class SkillInspector : public QScrollArea {
  Q_OBJECT

 public:
  static constexpr auto kHeading = "Skill Info";
  static constexpr auto kReveal = "Reveal in File Manager";
  static constexpr auto kManaged = "Managed \u00b7 make a personal copy to edit";
  static constexpr auto kEditable = "Editable local skill";
  static constexpr auto kVersionPrefix = "Version ";

  SkillInspector(Skill skill, std::filesystem::path home, std::shared_ptr<Desktop> desktop = systemDesktop(),
                 QWidget* parent = nullptr);

  // The path with every "<home>/" written "~/"; nothing else changes.
  static QString displayPath(const std::filesystem::path& path, const std::filesystem::path& home);

  const Skill& skill() const { return skill_; }

 private:
  // One section: its title in capitals above the items, which it adopts.
  QWidget* info(const QString& title, const std::vector<QWidget*>& items);

  QWidget* availability();
  QWidget* source();
  QWidget* location();
  QWidget* modified();
  QWidget* linkedLocations();

  Skill skill_;
  std::filesystem::path home_;
  std::shared_ptr<Desktop> desktop_;
};

}  // namespace ruroz

#pragma once
// The block at the top of a skill's detail page: name, summary, the actions
// menu, the pills (origin, sync state, project, version, copies), then the
// agent availability controls and the sharing section. It keeps no state:
// everything is read again from the model and the account session whenever
// either changes.
#include <QWidget>
#include <functional>
#include <vector>

#include "ruroz_skill_core/skill.h"

namespace ruroz {

class LibraryModel;
class PersonalSyncSession;

class SkillHeader : public QWidget {
  Q_OBJECT

 public:
  // The group views' visibility and sharing section for one skill; none:
  // the header shows no sharing section.
  using SharingSection = std::function<QWidget*(LibraryModel&, PersonalSyncSession&, const Skill&)>;

  SkillHeader(LibraryModel& model, Skill skill, std::vector<Skill> otherCopies, std::function<void()> compareCopies,
              SharingSection sharing = {}, QWidget* parent = nullptr);

 private:
  LibraryModel& model_;
  Skill skill_;
  std::vector<Skill> otherCopies_;
  std::function<void()> compareCopies_;
  SharingSection sharing_;
};

}  // namespace ruroz

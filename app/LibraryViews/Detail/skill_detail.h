#pragma once
// The right-hand pane of the Skills place for the selected skill: the
// header, the Instructions/Files and Read/Edit controls, the changed-on-disk
// notice, the content (reader, editor with an optional live preview, or the
// skill's files) and the status footer. The place makes a new one whenever
// the selected skill changes; it holds only its own view state and sends
// every change through the model.
#include <QWidget>
#include <vector>

#include "Detail/skill_header.h"
#include "ruroz_skill_core/skill.h"

namespace ruroz {

class LibraryModel;

class SkillDetail : public QWidget {
  Q_OBJECT

 public:
  SkillDetail(LibraryModel& model, Skill skill, SkillHeader::SharingSection sharing = {}, QWidget* parent = nullptr);

  // The model's other skills with the same name (case-insensitive, in the
  // user's locale) and another SKILL.md, in the model's order.
  static std::vector<Skill> otherCopies(const LibraryModel& model, const Skill& skill);

 private:
  LibraryModel& model_;
  Skill skill_;
};

// The Files tab: every file of the skill folder, with "Edit" (or "View") and
// "Reveal".
class FilesView : public QWidget {
  Q_OBJECT

 public:
  FilesView(LibraryModel& model, Skill skill, QWidget* parent = nullptr);

 private:
  LibraryModel& model_;
  Skill skill_;
};

}  // namespace ruroz

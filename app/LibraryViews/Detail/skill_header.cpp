#include "Detail/skill_header.h"

#include "ruroz_app_core/library_model.h"

namespace ruroz {

SkillHeader::SkillHeader(LibraryModel& model, Skill skill, std::vector<Skill> otherCopies,
                         std::function<void()> compareCopies, SharingSection sharing, QWidget* parent)
    : QWidget(parent),
      model_(model),
      skill_(std::move(skill)),
      otherCopies_(std::move(otherCopies)),
      compareCopies_(std::move(compareCopies)),
      sharing_(std::move(sharing)) {
  setObjectName("skillHeader");
}

}  // namespace ruroz

#include "Detail/skill_detail.h"

#include "ruroz_app_core/library_model.h"

namespace ruroz {

SkillDetail::SkillDetail(LibraryModel& model, Skill skill, SkillHeader::SharingSection, QWidget* parent)
    : QWidget(parent), model_(model), skill_(std::move(skill)) {
  setObjectName("skillDetail");
}

std::vector<Skill> SkillDetail::otherCopies(const LibraryModel&, const Skill&) { return {}; }

FilesView::FilesView(LibraryModel& model, Skill skill, QWidget* parent)
    : QWidget(parent), model_(model), skill_(std::move(skill)) {
  setObjectName("filesView");
}

}  // namespace ruroz

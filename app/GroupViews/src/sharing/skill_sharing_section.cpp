#include "sharing/skill_sharing_section.h"

namespace ruroz {

SkillSharingSection::SkillSharingSection(LibraryModel& model, PersonalSyncSession& account, Skill skill,
                                         PublicationSheet publicationSheet, QWidget* parent)
    : QWidget(parent),
      model_(model),
      account_(account),
      skill_(std::move(skill)),
      publicationSheet_(std::move(publicationSheet)) {
  setObjectName(QStringLiteral("sharingSection"));
}

}  // namespace ruroz

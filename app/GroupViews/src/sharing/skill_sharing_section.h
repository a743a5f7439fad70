#pragma once
// The sharing block of a skill's header: who can see the skill and a way to
// change it, the groups it is shared with and each share's state, and the
// publication and share-to-group sheets. Shows nothing unless the account
// service is on and the skill is the user's own.
#include <QDialog>
#include <QWidget>
#include <functional>

#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/skill.h"

namespace ruroz {

class SkillSharingSection : public QWidget {
  Q_OBJECT

 public:
  // The publication sheet of a cloud skill; none while the app has none.
  using PublicationSheet =
      std::function<QDialog*(LibraryModel&, PersonalSyncSession&, const SyncCloudSkill&, QWidget* window)>;

  SkillSharingSection(LibraryModel& model, PersonalSyncSession& account, Skill skill,
                      PublicationSheet publicationSheet = {}, QWidget* parent = nullptr);

 private:
  LibraryModel& model_;
  PersonalSyncSession& account_;
  Skill skill_;
  PublicationSheet publicationSheet_;
};

}  // namespace ruroz

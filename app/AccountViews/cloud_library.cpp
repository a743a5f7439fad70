#include "cloud_library.h"

#include "ruroz_app_core/library_model.h"

namespace ruroz {

CloudSkillsView::CloudSkillsView(PersonalSyncSession& account, LibraryModel& library, AccountPageActions actions,
                                 QWidget* parent)
    : QWidget(parent), account_(account), library_(library), actions_(std::move(actions)) {
  setObjectName("cloudSkills");
}

QString CloudSkillsView::label(SyncSkillStatus) { return {}; }

LocalSkillsView::LocalSkillsView(PersonalSyncSession& account, LibraryModel& library, AccountPageActions actions,
                                 QWidget* parent)
    : QWidget(parent), account_(account), library_(library), actions_(std::move(actions)) {
  setObjectName("localSkills");
}

}  // namespace ruroz

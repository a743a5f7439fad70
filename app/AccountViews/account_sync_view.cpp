#include "account_sync_view.h"

#include "ruroz_app_core/library_model.h"

namespace ruroz {

std::optional<Skill> localSkill(const PersonalSyncSession&, const LibraryModel& library, const SyncSkillState& state) {
  for (const Skill& skill : library.skills())
    if (PersonalSyncSession::matches(state, skill)) return skill;
  return std::nullopt;
}

AccountSyncView::AccountSyncView(PersonalSyncSession& account, LibraryModel& library, bool embedded, QWidget* parent)
    : QWidget(parent), account_(account), library_(library), embedded_(embedded) {
  setObjectName("accountSyncView");
}

void AccountSyncView::setTab(const std::string& tab) { tab_ = tab; }

void AccountSyncView::openSyncRequest() {}

}  // namespace ruroz

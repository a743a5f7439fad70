#include "sharing/share_to_group_view.h"

namespace ruroz {

ShareToGroupView::ShareToGroupView(PersonalSyncSession& account, SyncCloudSkill skill, QWidget* parent)
    : QDialog(parent), account_(account), skill_(std::move(skill)) {}

}  // namespace ruroz

#include "publishing_permission_prompt.h"

namespace ruroz {

PublishingPermissionPrompt::PublishingPermissionPrompt(PersonalSyncSession& account, QWidget* parent)
    : QWidget(parent), account_(account) {}

void PublishingPermissionPrompt::redraw() {}

}  // namespace ruroz

#include "pages/public_groups_view.h"

namespace ruroz {

PublicGroupsView::PublicGroupsView(LibraryModel& model, PersonalSyncSession& account, QWidget* parent)
    : QWidget(parent), model_(model), account_(account) {}

}  // namespace ruroz

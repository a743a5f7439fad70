#include "ruroz_window_shell/app_sidebar.h"

#include <QVBoxLayout>

#include "ruroz_app_core/library_model.h"

namespace ruroz {

AppSidebar::AppSidebar(LibraryModel& model, PersonalSyncSession& account, std::function<void()> openSettings,
                       QWidget* parent)
    : QWidget(parent), model_(model), account_(account), openSettings_(std::move(openSettings)) {
  setObjectName("sidebar");
}

AppSidebar::~AppSidebar() = default;

void AppSidebar::loadGroupsIfNeeded() {}

}  // namespace ruroz

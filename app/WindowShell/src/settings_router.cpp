#include "ruroz_window_shell/settings_router.h"

namespace ruroz {

std::string_view rawValue(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::general: return "general";
    case SettingsTab::library: return "library";
    case SettingsTab::setup: return "setup";
    case SettingsTab::sources: return "sources";
    case SettingsTab::removed: return "removed";
    case SettingsTab::connections: return "connections";
    case SettingsTab::updates: return "updates";
  }
  return "general";
}

std::optional<SettingsTab> settingsTab(std::string_view raw) {
  for (const SettingsTab tab : allSettingsTabs)
    if (rawValue(tab) == raw) return tab;
  return std::nullopt;
}

SettingsRouter& SettingsRouter::shared() {
  // Never destroyed: views may still read it while the app shuts down.
  static auto* router = new SettingsRouter;
  return *router;
}

void SettingsRouter::setTab(SettingsTab tab) {
  if (tab_ == tab) return;
  tab_ = tab;
  emit tabChanged();
}

}  // namespace ruroz

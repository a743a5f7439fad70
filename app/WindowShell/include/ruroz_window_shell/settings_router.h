#pragma once
// Which tab the settings window shows. A view anywhere in the app chooses the
// tab before it opens the window; the choice lasts while the app runs and
// every launch starts on the general tab.
#include <QObject>
#include <array>
#include <optional>
#include <string_view>

namespace ruroz {

// In the order the window shows the tabs.
enum class SettingsTab { general, library, setup, sources, removed, connections, updates };

inline constexpr std::array allSettingsTabs{SettingsTab::general, SettingsTab::library, SettingsTab::setup,
                                            SettingsTab::sources, SettingsTab::removed, SettingsTab::connections,
                                            SettingsTab::updates};

std::string_view rawValue(SettingsTab tab);
// Exactly one of the raw values, case and all; none for any other text.
std::optional<SettingsTab> settingsTab(std::string_view raw);

class SettingsRouter final : public QObject {
  Q_OBJECT

 public:
  // The one router, made on first use and kept until the app ends.
  static SettingsRouter& shared();

  SettingsTab tab() const { return tab_; }
  void setTab(SettingsTab tab);

 signals:
  void tabChanged();

 private:
  SettingsRouter() = default;
  SettingsTab tab_ = SettingsTab::general;
};

}  // namespace ruroz

#pragma once
// The user's answers through real dialogs: alerts as message boxes and the
// folder and file choosers as Qt's own file dialogs, each on the window it
// was asked from (the active one; the window given when none is), and each
// giving the focus back to the control that had it.
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "ruroz_app_core/user_prompts.h"

namespace ruroz {

class WidgetPrompts final : public UserPrompts {
 public:
  // Object names of the controls a dialog holds beside its buttons.
  static constexpr const char* alertFieldName = "alertField";
  static constexpr const char* alertTextName = "alertText";

  explicit WidgetPrompts(QWidget* window = nullptr) : window_(window) {}
  // The window later dialogs open on while no window of the app is active;
  // none opens them on their own.
  void setWindow(QWidget* window) { window_ = window; }

  AlertAnswer alert(const std::string& message, const std::string& informative,
                    const std::vector<std::string>& buttons,
                    const std::optional<AlertAccessory>& accessory = std::nullopt) override;
  void withdrawAlert() override;
  std::optional<std::filesystem::path> chooseFolder(const std::string& message, const std::string& acceptLabel,
                                                    bool canCreate) override;
  std::optional<std::filesystem::path> chooseFile(const std::string& message) override;

 private:
  QPointer<QWidget> window_;
  QPointer<QDialog> asking_;  // the alert being asked, the innermost
};

}  // namespace ruroz

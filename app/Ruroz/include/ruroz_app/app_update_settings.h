#pragma once
// The settings block of the app's update notice: the automatic-check switch,
// a button that checks at once and a caption saying what the notice does.
#include <QWidget>
#include <string_view>

namespace ruroz {

class AppUpdater;

class AppUpdateSettings : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::string_view automaticLabel = "Automatically check for app updates";
  static constexpr std::string_view checkLabel = "Check for App Updates…";
  static constexpr std::string_view caption =
      "Zevaved only tells you when a new version is out; it never downloads or installs anything itself. "
      "App updates are separate from skill updates.";

  // The switch starts from the updater's flag as it is now; a change made
  // elsewhere while the block is shown is not followed.
  explicit AppUpdateSettings(AppUpdater& updater, QWidget* parent = nullptr);
};

}  // namespace ruroz

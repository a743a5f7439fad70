#pragma once
// The "Agent Availability" sheet: both agents of one skill set in one call.
// Flipping a switch changes nothing; "Apply Changes" sends the pair to the
// host, reloads the library and closes. A refusal keeps the sheet open with
// the switches as they are and the reason in red.
#include <QAbstractButton>
#include <QDialog>
#include <filesystem>
#include <optional>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_skill_core/skill.h"

class QLabel;

namespace ruroz {

class LibraryModel;

// An on/off switch: a rounded track whose knob sits at the trailing end when
// on. Checkable; Space flips it like any button.
class SwitchButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit SwitchButton(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class AvailabilityView : public QDialog {
  Q_OBJECT

 public:
  static constexpr auto kTitle = "Agent Availability";
  static constexpr auto kExplanation =
      "Codex changes use its per-skill configuration. If Claude\u2019s entire skills folder links to your shared "
      "library, turning Claude off replaces that one folder link with individual links, preserving every other "
      "skill. Your skill contents stay in place.";
  static constexpr auto kRestart =
      "Restart your agents after applying. Project and administrator settings can override user settings.";
  static constexpr auto kOrganiseFirst =
      "Use Organise Skill to move this skill into a user or project shared library first.";
  static constexpr auto kCancel = "Cancel";
  static constexpr auto kApply = "Apply Changes";
  static constexpr int kWidth = 520;

  AvailabilityView(LibraryModel& model, Skill skill, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void apply();
  tasks::Task<void> runApply(EngineClient* client, HostLibrary::Record record,
                             std::optional<std::filesystem::path> project);
  void showError(const std::string& text);
  void fitHeight();

  LibraryModel& model_;
  Skill skill_;
  SwitchButton* claude_;
  SwitchButton* codex_;
  QLabel* error_;

  // Last, so that a reply after the sheet is gone resumes nothing.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz

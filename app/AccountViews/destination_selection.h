#pragma once
// The sheet that asks where on this computer a skill from the cloud goes:
// installing a cloud skill, or keeping a personal copy of a preserved
// change. "Review Files" closes it and asks the session for the review;
// nothing is written here.
#include <QDialog>
#include <optional>
#include <string>

#include "ruroz_native_account/personal_sync_session.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

namespace ruroz {

class DestinationSelection : public QDialog {
  Q_OBJECT

 public:
  static constexpr auto kInstallTitle = "Install on This Computer";
  static constexpr auto kCopyTitle = "Keep a Personal Copy";
  static constexpr auto kIntro =
      "Choose where to put it on this computer. Zevaved never overwrites a folder that\u2019s already there; you "
      "review both versions first.";
  static constexpr auto kLibraryFolder = "Library folder";
  static constexpr auto kNewFolder = "New folder name";
  static constexpr auto kCancel = "Cancel";
  static constexpr auto kReviewFiles = "Review Files";
  static constexpr auto kFallbackName = "Personal copy";
  static constexpr int kWidth = 640;

  // Installing a cloud skill.
  DestinationSelection(PersonalSyncSession& account, SyncCloudSkill skill, QWidget* parent = nullptr);
  // Keeping a personal copy of a preserved change.
  DestinationSelection(PersonalSyncSession& account, SyncPendingOperation operation, QWidget* parent = nullptr);

  // Whether "Review Files" may start with these values.
  static bool acceptable(const std::string& parent, const std::string& folder);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  // The proposed folder, replacing whatever the fields held.
  void reset();
  void setParentFolder(const std::string& parent);
  void showDestination();
  void reviewFiles();

  PersonalSyncSession& account_;
  std::optional<SyncCloudSkill> skill_;
  std::optional<SyncPendingOperation> operation_;
  // The library folder that receives the new folder; the picker shows it
  // when it is one of its choices.
  std::string parent_;
  QComboBox* picker_ = nullptr;
  QLineEdit* folder_ = nullptr;
  QLabel* path_ = nullptr;
  QPushButton* review_ = nullptr;
};

}  // namespace ruroz

#pragma once
// The settings window's Sources, Import and Updates tabs.
//
// Sources, object names: "sourcesPicker" (the segmented picker, segments
// "marketplacesSegment" and "repositoriesSegment"); the page below it is a
// fresh `MarketplaceSourcesView` or `SkillSourcesView` on each switch.
// Import, object names: "newSkill", "importFolder", "importGitHub"; the
// embedded `ConnectionsView`.
// Updates, object names: sections "skillUpdatesSection", "appUpdatesSection",
// "releasesSection"; "checkAutomatically" (QCheckBox), "reviewUpdates",
// "version", "releaseURL" (QLineEdit), "openReleasePage", "releaseNote".
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "ruroz_engine_client/json_value.h"

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ruroz {

class LibraryModel;

class SourcesTab : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kTitle = "Sources";
  static constexpr auto kMarketplaces = "Plugin marketplaces";
  static constexpr auto kRepositories = "Skill repositories";

  // Starts on "Plugin marketplaces", whatever an earlier tab had chosen.
  explicit SourcesTab(LibraryModel& model, QWidget* parent = nullptr);

  // The chosen segment's text; only "Skill repositories" shows the
  // repositories page.
  const QString& segment() const { return segment_; }
  // Chooses a segment. When the page to show changes, the old page goes with
  // its state and a fresh one takes its place.
  void setSegment(const QString& segment);
  // The page shown below the picker.
  QWidget* page() const { return page_; }

 private:
  static bool showsRepositories(const QString& segment) { return segment == QLatin1StringView(kRepositories); }
  // Checks the segment whose text is chosen; none for any other text.
  void checkSegment();

  LibraryModel& model_;
  QString segment_ = QString::fromLatin1(kMarketplaces);
  QVBoxLayout* layout_ = nullptr;
  std::vector<QAbstractButton*> segments_;
  QWidget* page_ = nullptr;
};

class ImportTab : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kNewSkill = "New Skill\u2026";
  static constexpr auto kImportFolder = "Import Skill Folder\u2026";
  static constexpr auto kImportGitHub = "Import from GitHub\u2026";

  ImportTab(LibraryModel& model, std::function<void()> focusLibrary, QWidget* parent = nullptr);

 private:
  // The new-skill and GitHub buttons: the flag only when the unsaved-edit
  // guard allows, the library window brought forward in every case.
  void openInLibrary(void (LibraryModel::*show)(bool));

  LibraryModel& model_;
  std::function<void()> focusLibrary_;
};

class UpdatesTab : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kSkillUpdates = "Skill and plugin updates";
  static constexpr auto kCheckAutomatically = "Check for skill updates automatically";
  static constexpr auto kReviewUpdates = "Review Updates\u2026";
  static constexpr auto kAppUpdates = "App updates";
  static constexpr auto kReleases = "Releases";
  static constexpr auto kVersion = "Version ";
  static constexpr auto kDevelopment = "Development";
  static constexpr auto kPrivateBeta = " \u00b7 Private beta";
  static constexpr auto kReleasePlaceholder = "Release page (optional HTTPS URL)";
  static constexpr auto kOpenReleasePage = "Open Release Page";
  static constexpr auto kReleaseNote = "App updates come from a signed feed. No account or licence is needed.";

  // `appUpdates` makes the app's update block; none: the tab leaves the
  // "App updates" section out.
  UpdatesTab(LibraryModel& model, std::function<void()> focusLibrary, std::function<QWidget*()> appUpdates,
             QWidget* parent = nullptr);

  // "Version " + the build's short version ("Development" when it has
  // none) + " · Private beta".
  static QString versionLine(const JSONValue& buildInfo);

 private:
  // Moves the library window to the updates inbox unless it is there or
  // the unsaved-edit guard refuses; brings it forward in every case.
  void reviewUpdates();
  // The controls that follow the model's records, set without signals.
  void showFeatures();
  void showSettings();

  LibraryModel& model_;
  std::function<void()> focusLibrary_;
  QCheckBox* checkAutomatically_ = nullptr;
  QLineEdit* releaseURL_ = nullptr;
  QPushButton* openReleasePage_ = nullptr;
};

}  // namespace ruroz

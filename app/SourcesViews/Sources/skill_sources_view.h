#pragma once
// The GitHub repositories whose skills Discover lists: each with an on/off
// switch, those the user added removable, one added from "owner/repository"
// or a GitHub web address, and the saved individual skills, removable. It
// only reads and rewrites the app's "SkillRepositories.json" and
// "DiscoverySources.json"; every change is written at once, and nothing is
// written until both files have been read.
//
// The page sits in the settings window's Sources tab (`embedded`) or, in a
// sheet made by `sheet`, over the Discover place; the sheet is 720 × 650 with
// "Done".
//
// Object names: "skillSources", "repositoryList" (the list of both
// sections), "repositoryRow" (one per repository, each with
// "repositoryToggle" (QCheckBox labelled with the name), "openRepository",
// "removeRepository"), "savedSkillsHeader", "savedSkillRow" (each with
// "savedSkillName", "savedSkillRepository", "removeSavedSkill"),
// "repositoryField" (QLineEdit), "addRepository", "sourcesNote",
// "findMoreSkills" (QGroupBox, with "listingSite", "topicLink",
// "addExpoSkills"), "sourcesMessage", "done". A repository row holds its
// stored repository in the "repository" property, a saved-skill row the
// skill's id in "skill". The sheet is a dialog named "skillSourcesSheet".
#include <QDialog>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "ruroz_skill_core/community/skill_repository.h"
#include "ruroz_skill_core/skill_records.h"
#include "ruroz_window_shell/action_outcome.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ruroz {

class LibraryModel;

class SkillSourcesView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 720;
  static constexpr int kHeight = 650;
  static constexpr auto kTitle = "Skill Sources";
  static constexpr auto kSubtitle =
      "Choose the repositories that appear in Discover. Nothing is installed automatically.";
  static constexpr auto kAlreadyListed = "This repository is already listed. Turn it on to include its skills.";
  static constexpr auto kAdded = "Added. Discover will fetch its skills when you close this panel.";
  static constexpr auto kExpo = "expo/skills";
  // The public skill listing site the first outside link opens.
  static constexpr auto kListingSite = "https://skills.sh/";
  // Where the topic link goes, behind GitHub's web prefix.
  static constexpr auto kTopicPath = "topics/agent-skills";

  SkillSourcesView(LibraryModel& model, bool embedded, QWidget* parent = nullptr);

  // The page in a sheet of its own over `window`, not embedded; "Done" and
  // Escape close it. The dialog is a child of `window` and is not shown yet.
  static QDialog* sheet(LibraryModel& model, QWidget* window);

  // Adds a repository from what the user typed; nothing happens until both
  // files have been read.
  void add(const QString& text);

  const std::vector<SkillRepository>& sources() const { return sources_; }
  const std::vector<CatalogSkill>& saved() const { return saved_; }
  const std::optional<std::string>& message() const { return message_; }
  bool ready() const { return ready_; }

 signals:
  // "Done" was pressed.
  void doneRequested();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The widgets of one repository row, kept while the list keeps its entries
  // so that a switch flip changes the row in place.
  struct RepositoryRow {
    std::string repository;
    QWidget* row = nullptr;
    QCheckBox* toggle = nullptr;
  };

  // Reads both files.
  void load();
  // Writes a repository list, `control` the one acted on; shown only once
  // written.
  void save(std::vector<SkillRepository> list, QWidget* control);
  void setRepositoryEnabled(const std::string& repository, bool enabled, QWidget* control);
  void removeRepository(const std::string& repository, QWidget* control);
  void removeSavedSkill(const std::string& id, QWidget* control);
  void addFrom(QWidget* control, const QString& text);
  // The action begun refused, `why` on the message line.
  void refuse(const std::string& why);
  void setMessage(std::optional<std::string> text);

  // Brings the widgets in line with the fields.
  void showRepositories();
  void showSavedSkills();
  void showState();
  QWidget* repositoryRow(const SkillRepository& entry, RepositoryRow& made);
  QWidget* savedSkillRow(const CatalogSkill& skill);

  LibraryModel& model_;
  bool embedded_;
  std::vector<SkillRepository> sources_;
  std::vector<CatalogSkill> saved_;
  std::optional<std::string> message_;
  bool ready_ = false;

  QWidget* list_ = nullptr;
  QVBoxLayout* repositoryRows_ = nullptr;
  std::vector<RepositoryRow> shownRepositories_;
  QLabel* savedHeader_ = nullptr;
  QVBoxLayout* savedRows_ = nullptr;
  std::vector<QWidget*> shownSavedSkills_;
  QLineEdit* field_ = nullptr;
  QPushButton* addButton_ = nullptr;
  QPushButton* addExpo_ = nullptr;
  // The controls drawn below the list, in the order drawn: the list's rows,
  // made as the listing comes, are put before them in the Tab order.
  std::vector<QWidget*> drawnBelowTheList_;
  QLabel* messageLine_ = nullptr;
  // Each change's answer: told once, the focus kept.
  ActionOutcome outcome_{this};
};

}  // namespace ruroz

#pragma once
// The Quick Access palette: a search over the library's skills ranked by
// how the query's words match, a keyboard-driven list and the actions on the
// highlighted skill. It stores the chosen action on the model and closes;
// the window carries the action out.
//
// Object names: the dialog "quickAccess", "quickSearch" (QuickSearchField),
// "closeQuickAccess", "results" (QListView; each row's Qt::UserRole is the
// skill's id), "noMatches" (CenteredEmptyState), "resultCount", "reveal",
// "availability", "edit", "open".
#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "ruroz_app_core/library_model.h"

namespace ruroz {

class QuickAccessView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 720;
  static constexpr int kHeight = 480;

  explicit QuickAccessView(LibraryModel& model, QWidget* parent = nullptr);

  // The skills that match the query, best first.
  static std::vector<Skill> results(const std::vector<Skill>& skills, const QString& query);

  // Moves the highlight by that many rows, kept inside the list.
  void move(int delta);
  // Carries the action out on the highlighted skill.
  void perform(QuickAction action);
  const std::optional<std::string>& selectedID() const { return selectedID_; }

 private:
  LibraryModel& model_;
  std::optional<std::string> selectedID_;
};

}  // namespace ruroz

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
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruroz_app_core/library_model.h"

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace ruroz {

class QuickResultsModel;
class QuickSearchField;

class QuickAccessView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 720;
  static constexpr int kHeight = 480;

  static constexpr std::string_view kTitle = "Quick Access";
  static constexpr std::string_view kCloseTip = "Close (Escape)";
  static constexpr std::string_view kEmptyTitle = "No Matching Skills";
  static constexpr std::string_view kEmptyText = "Try a skill name, provider, or part of its description.";
  static constexpr std::string_view kManaged = "Managed";
  static constexpr std::string_view kReveal = "Reveal";
  static constexpr std::string_view kRevealTip = "Show in file manager";
  static constexpr std::string_view kAvailability = "Availability\u2026";
  static constexpr std::string_view kEdit = "Edit";
  static constexpr std::string_view kOpen = "Open \u21B5";

  explicit QuickAccessView(LibraryModel& model, QWidget* parent = nullptr);
  ~QuickAccessView() override;

  // The skills that match the query, best first.
  static std::vector<Skill> results(const std::vector<Skill>& skills, const QString& query);
  // The same as positions in `skills`.
  static std::vector<std::size_t> rank(const std::vector<Skill>& skills, const QString& query);
  // "1 skill", "0 skills", "12 skills".
  static QString countText(std::size_t count);

  // Moves the highlight by that many rows, kept inside the list.
  void move(int delta);
  // Carries the action out on the highlighted skill.
  void perform(QuickAction action);
  const std::optional<std::string>& selectedID() const { return selectedID_; }
  // The skill the actions go to: the highlighted result, else the first one;
  // none only when nothing matches.
  const Skill* selected() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void setQuery(const QString& query);
  // Ranks the model's skills for the query again, keeping the highlight's id.
  void reload();
  // Highlights the result with this id (none: no highlight) and, for an id,
  // scrolls its row into view.
  void setSelectedID(std::optional<std::string> id);
  // Puts the list's selection where the highlight's id is, without taking
  // the change back as the user's.
  void showSelection(bool scroll);
  void userSelected();
  void updateFooter();
  void paintCloseSymbol();
  // The row of the highlighted result; -1 when its id matches none.
  int highlightedRow() const;

  LibraryModel& model_;
  QString query_;
  std::optional<std::string> selectedID_;
  bool shown_ = false;
  bool showingSelection_ = false;

  QuickSearchField* field_;
  QToolButton* close_;
  QStackedWidget* body_;
  QListView* list_;
  QuickResultsModel* rows_;
  QWidget* empty_;
  QWidget* footer_;
  QLabel* count_;
  QPushButton* reveal_;
  QPushButton* availability_;
  QPushButton* edit_;
  QPushButton* open_;
};

}  // namespace ruroz

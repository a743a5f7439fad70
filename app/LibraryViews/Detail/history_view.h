#pragma once
// The "Edit History" sheet: the selected skill's saved revisions, in the
// host's order, a preview of the chosen one, and "Restore to Editor", which
// only replaces the editor's draft.
#include <QDateTime>
#include <QDialog>
#include <QLocale>
#include <optional>
#include <string>

class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace ruroz {

class LibraryModel;
class RowListView;

class HistoryView : public QDialog {
  Q_OBJECT

 public:
  static constexpr auto kTitle = "Edit History";
  static constexpr auto kExplanation =
      "A previous version is kept each time you save. Restore loads it into the editor for review.";
  static constexpr auto kEmptyTitle = "No previous versions";
  static constexpr auto kEmptyText = "Your first saved edit will appear here.";
  static constexpr auto kNoChoice = "Select a version to preview.";
  // The preview's name for assistive technology.
  static constexpr auto kPreviewName = "Preview";
  static constexpr auto kDone = "Done";
  static constexpr auto kRestore = "Restore to Editor";
  // Told on the skill's page once a restore put the text in the editor.
  static constexpr auto kRestored = "The text saved %1 is in the editor";
  // After kRestored, for a text that names the skill otherwise than now
  // (saved before a rename): the name it brings back.
  static constexpr auto kRestoredName = ". It brings back the name \u201c%1\u201d";
  static constexpr int kWidth = 780;
  static constexpr int kHeight = 520;

  explicit HistoryView(LibraryModel& model, QWidget* parent = nullptr);

  // A row's text: the locale's short date, then its time with seconds and
  // without a time zone.
  static QString rowText(const QDateTime& saved, const QLocale& locale = QLocale());

 private:
  // Fills the list from the model's revisions, keeping the choice when its
  // revision is still listed.
  void showRevisions();
  void showChoice();
  void updateRestore();
  void restore();

  LibraryModel& model_;
  std::optional<std::string> selected_;  // the chosen revision's id

  QStackedWidget* body_;
  RowListView* list_;
  QPlainTextEdit* preview_;
  QPushButton* restore_;
};

}  // namespace ruroz

#pragma once
// The "Edit History" sheet: the selected skill's saved revisions, in the
// host's order, a preview of the chosen one, and "Restore to Editor", which
// only replaces the editor's draft.
#include <QDialog>

namespace ruroz {

class LibraryModel;

class HistoryView : public QDialog {
  Q_OBJECT

 public:
  explicit HistoryView(LibraryModel& model, QWidget* parent = nullptr);

 private:
  LibraryModel& model_;
};

}  // namespace ruroz

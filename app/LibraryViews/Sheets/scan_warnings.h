#pragma once
// The warnings of the last listing (what it could not read, each with why)
// as a list of one row a warning: in the sheet the Skills place's warnings
// pill opens, and as a block of the Library Setup page. A model/view list,
// so that ten thousand warnings open at once and the sheet stays inside the
// screen; each row is one line, its outside text escaped, whole in its tool
// tip, and Ctrl+C copies the selected rows.
//
// Object names: "scanWarnings" (the sheet) with "scanWarningsDone"; in the
// sheet and the block ("scanWarningsBlock") alike, "scanWarningsTitle",
// "scanWarningsText" and "scanWarningList" (the list, named kTitle).
#include <QAbstractListModel>
#include <QDialog>
#include <QFontMetrics>
#include <string>
#include <string_view>
#include <vector>

class QListView;
class QScreen;

namespace ruroz {

class LibraryModel;

// The model's `warnings`, one row each, following every change.
class ScanWarningsModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  ScanWarningsModel(LibraryModel& model, QObject* parent);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // The line a row shows in `width` pixels: the warning whole where it fits;
  // else its path ("/…: " or "~/…: ", up to the first ": ") shortened in the
  // middle, so that why it was not read stays at the end in view. A warning
  // of no path, or a reason wider than the row, is cut at its end.
  static QString fittedLine(const QString& warning, const QFontMetrics& metrics, int width);

 private:
  void follow();

  LibraryModel& model_;
  std::vector<std::string> shown_;
};

class ScanWarningsSheet final : public QDialog {
  Q_OBJECT

 public:
  static constexpr std::string_view kTitle = "Scan warnings";
  static constexpr std::string_view kText = "What the last listing of your library couldn\u2019t read, each with why.";
  static constexpr std::string_view kDone = "Done";
  // The size it takes where the screen has room; never more than kScreenShare
  // of the screen's free area.
  static constexpr QSize kPreferred{900, 600};
  static constexpr double kScreenShare = 0.9;

  // Window modal over `parent`'s window, which it is centred on.
  ScanWarningsSheet(LibraryModel& model, QWidget* parent);

  // The sheet's size on `screen` (none: the primary one).
  static QSize fitted(const QScreen* screen);

  QListView* list() const { return list_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QListView* list_;
};

// The block of the Library Setup page: hidden while the listing warned of
// nothing; else a divider, its title and text, and the list, as tall as its
// rows up to kVisibleRows, scrolling beyond.
class ScanWarningsBlock final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kVisibleRows = 8;

  ScanWarningsBlock(LibraryModel& model, QWidget* parent);
  QListView* list() const { return list_; }

 private:
  void follow();

  QListView* list_;
};

}  // namespace ruroz

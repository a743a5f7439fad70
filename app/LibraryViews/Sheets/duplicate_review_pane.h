#pragma once
// One side of a file under review, line by line: what the side shows (its
// text, or why there is none), numbered, with the lines the other side lacks
// marked. The lines are split and marked once; the list view asks for the
// rows it draws, so only the rows that scroll into view are ever built.
#include <QAbstractListModel>
#include <QListView>
#include <QString>
#include <QWidget>
#include <optional>
#include <string_view>
#include <vector>

class QLabel;

namespace ruroz {

class ReviewLineModel : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int kMaxLines = 5'000;
  static constexpr auto kFileNotPresent = "File not present";
  static constexpr auto kBinaryPrefix = "Binary file \u00b7 ";
  static constexpr auto kByte = "byte";
  static constexpr auto kBytes = "bytes";

  enum Role { LineNumberRole = Qt::UserRole + 1, MarkedRole };

  explicit ReviewLineModel(QObject* parent = nullptr);

  // Shows `data` (none: the file is missing on this side) and marks the lines
  // of one shortest edit script from `other`'s lines to these that the script
  // inserts. Lines are compared after NFC; a side that is missing or not
  // UTF-8 counts as empty text for the comparison.
  void setFile(std::optional<std::string_view> data, std::optional<std::string_view> other);
  // Both sides of one file at once, as `first.setFile(a, b)` and
  // `second.setFile(b, a)` would show them; two texts are split, numbered
  // and compared once, one script marking both.
  static void setFiles(ReviewLineModel& first, std::optional<std::string_view> a, ReviewLineModel& second,
                       std::optional<std::string_view> b);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  // Display: the line, a single space for an empty one; LineNumberRole: its
  // number from 1; MarkedRole and BackgroundRole: whether it is marked.
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  // The text this side shows before it is cut into lines.
  static QString displayText(std::optional<std::string_view> data);
  // The text cut at every line feed (a carriage return before one goes with
  // it), at most `limit` lines; `more` tells whether lines were left out.
  static std::vector<QString> lines(const QString& text, int limit, bool* more = nullptr);

  const std::vector<QString>& lines() const { return lines_; }
  const std::vector<bool>& marked() const { return marked_; }
  // Whether this side's text has more lines than the rows show.
  bool limited() const { return limited_; }
  // The row with the longest line, which sets every row's width.
  int widestRow() const { return widest_; }

 private:
  void show(std::vector<QString> lines, bool limited, std::vector<bool> marked);

  std::vector<QString> lines_;
  std::vector<bool> marked_;
  bool limited_ = false;
  int widest_ = 0;
};

// A file's side under review: its title, the rows in a list view that
// scrolls both ways, and the note that the rows stop at the limit.
class ReviewPane : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kLimitNote = "Preview limited to 5,000 lines. Full file bytes were compared.";
  static constexpr int kMinimumWidth = 220;
  static constexpr double kLinePoints = 11;

  // `listName` names the list view for tests and the window's test.
  ReviewPane(const QString& title, const char* listName, QWidget* parent = nullptr);

  void setFile(std::optional<std::string_view> data, std::optional<std::string_view> other);
  // The two sides of one file (see ReviewLineModel::setFiles).
  static void setFiles(ReviewPane& first, std::optional<std::string_view> a, ReviewPane& second,
                       std::optional<std::string_view> b);
  ReviewLineModel& lineModel() { return model_; }
  QListView* list() const { return list_; }

 private:
  // After new lines: back to the first row, the note as the lines say.
  void shown();

  ReviewLineModel model_;
  QListView* list_;
  QLabel* note_;
};

}  // namespace ruroz

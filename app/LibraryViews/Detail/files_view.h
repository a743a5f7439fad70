#pragma once
// The Files tab of a skill's detail: every file of the skill folder, a row
// each, with "Edit" (or "View") and "Reveal". The rows are a table over the
// listing, drawn by a delegate, so that a folder of many thousands of files
// shows at once: the path in one column, each action in a column of its own
// whose cell a person clicks, or reaches with the arrow keys and presses with
// Return or Space, and which a screen reader names after its file.
#include <QAbstractTableModel>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ruroz_skill_core/skill.h"

class QTableView;

namespace ruroz {

class LibraryModel;

// Why an entry of a skill folder cannot be opened here, seen from the entry
// alone (a pipe is never opened: it would hold its reader).
enum class Unopenable : std::uint8_t { no, special, linkToSpecial, linkToNothing, unreadable };

// One entry of the Files tab: a file, or an entry listed with why it cannot
// be opened.
struct ListedFile {
  std::filesystem::path path;
  Unopenable why = Unopenable::no;
  bool operator==(const ListedFile&) const = default;
};

// The files of one folder, a row each, in the order given: the path relative
// to the folder, then a cell per action.
class FileRowsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { pathColumn, editColumn, revealColumn };
  static constexpr int kColumns = 3;
  // The file's whole path, on every cell of its row.
  static constexpr int fileRole = Qt::UserRole;
  // The path column's symbol name: "doc.text" for a Markdown file, else "doc".
  static constexpr int symbolRole = Qt::UserRole + 1;

  // "Edit" reads "View" for a managed skill.
  FileRowsModel(std::filesystem::path folder, bool managed, QObject* parent = nullptr);

  void setFiles(std::vector<ListedFile> files);
  const std::vector<ListedFile>& files() const { return files_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  // Display: the path shown (escaped as every outside text is), "Edit" or
  // "View", "Reveal". Accessible text: the path, "Edit <path>", "Reveal
  // <path>". An entry that cannot be opened (a special file, a link to
  // nothing, a file or folder that cannot be read) or whose path is not UTF-8
  // shows and reads with the reason, which is also its "Edit" cell's tooltip
  // and is read out with that cell's name.
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // SKILL.md's "Edit" is not enabled: the detail's own editor edits it; nor
  // is that of an entry with a reason. "Reveal" always is. A disabled Edit
  // reads as unavailable, as table cells report no disabled state to
  // assistive technology.
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // The columns' names, which a screen reader speaks as a cell's column
  // header: "File", "Edit" (or "View"), "Reveal".
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  std::string_view relativeBytes(int row) const;
  QString relative(int row) const;
  bool editable(int row) const;
  // Why the row's entry cannot be edited, if it cannot for a reason of its own.
  const char* why(int row) const;

  std::string folder_;  // with its trailing "/"
  bool managed_;
  std::vector<ListedFile> files_;
};

class FilesView : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kEditFile = "Edit";
  static constexpr auto kViewFile = "View";
  static constexpr auto kReveal = "Reveal";
  static constexpr auto kListName = "Files";
  // Beside a file whose name is not UTF-8: the host, which edits the file,
  // can only be told a name that is.
  static constexpr auto kNameNotUtf8 = "its name isn\u2019t UTF-8, so it can\u2019t be edited here";
  static constexpr auto kFileColumn = "File";
  static constexpr auto kUnavailable = "unavailable";
  // Beside an entry that is listed but never opened, in the words the
  // command line uses for it.
  static constexpr auto kSpecialFile = "a special file (a pipe, socket or device), not opened here";
  static constexpr auto kLinkToSpecial = "a link to a special file (a pipe, socket or device), not opened here";
  static constexpr auto kLinkToNothing = "a link to nothing";
  static constexpr auto kUnreadable = "it can\u2019t be read";

  FilesView(LibraryModel& model, Skill skill, QWidget* parent = nullptr);

  // Every file below `folder`, hidden files and the contents of hidden
  // folders left out, linked folders not entered, sorted by path byte by
  // byte; a name that is not UTF-8 is listed too. A pipe, socket or device,
  // a link to one or to nothing, and a file or subfolder that cannot be read
  // are listed with why, looked at (never opened) and not entered. A folder
  // that cannot be read gives none. Blocks: for a worker.
  static std::vector<ListedFile> list(const std::filesystem::path& folder);

  const std::vector<ListedFile>& files() const { return rows_->files(); }
  // Whether the current folder's listing has arrived.
  bool isListed() const { return listed_; }
  // The rows ("fileList") and their model.
  QTableView* rowsView() const { return view_; }
  FileRowsModel& rows() const { return *rows_; }
  // Where the action cell's button is drawn in the view's viewport; empty for
  // the path column.
  QRect buttonRect(const QModelIndex& index) const;

 signals:
  void listed();

 private:
  class RowDelegate;

  // Lists the skill folder on a worker.
  void startListing();
  void apply(std::vector<ListedFile> files);
  // What a click on the cell's button does; nothing for a disabled cell.
  void activate(const QModelIndex& index);
  void edit(const std::filesystem::path& file);

  LibraryModel& model_;
  Skill skill_;
  FileRowsModel* rows_ = nullptr;
  QTableView* view_ = nullptr;
  RowDelegate* delegate_ = nullptr;
  bool listed_ = false;
};

}  // namespace ruroz

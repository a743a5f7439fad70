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

  void setFiles(std::vector<std::filesystem::path> files);
  const std::vector<std::filesystem::path>& files() const { return files_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  // Display: the path shown (escaped as every outside text is), "Edit" or
  // "View", "Reveal". Accessible text: the path, "Edit <path>", "Reveal
  // <path>". A path that is not UTF-8 shows and reads with the reason it
  // cannot be edited, which is also its "Edit" cell's tooltip.
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // SKILL.md's "Edit" is not enabled: the detail's own editor edits it; nor
  // is that of a file whose path is not UTF-8. SKILL.md's reads as
  // unavailable, as table cells report no disabled state to assistive
  // technology.
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // The columns' names, which a screen reader speaks as a cell's column
  // header: "File", "Edit" (or "View"), "Reveal".
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  std::string_view relativeBytes(int row) const;
  QString relative(int row) const;
  bool editable(int row) const;

  std::string folder_;  // with its trailing "/"
  bool managed_;
  std::vector<std::filesystem::path> files_;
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

  FilesView(LibraryModel& model, Skill skill, QWidget* parent = nullptr);

  // Every file below `folder`, hidden files and the contents of hidden
  // folders left out, linked folders not entered, sorted by path byte by
  // byte; a name that is not UTF-8 is listed too. A folder that cannot be
  // read gives none. Blocks: for a worker.
  static std::vector<std::filesystem::path> list(const std::filesystem::path& folder);

  const std::vector<std::filesystem::path>& files() const { return rows_->files(); }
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

  // Lists the skill folder on a worker; a result for an older request is
  // dropped.
  void reload();
  void apply(std::uint64_t generation, std::vector<std::filesystem::path> files);
  // What a click on the cell's button does; nothing for a disabled cell.
  void activate(const QModelIndex& index);
  void edit(const std::filesystem::path& file);

  LibraryModel& model_;
  Skill skill_;
  FileRowsModel* rows_ = nullptr;
  QTableView* view_ = nullptr;
  RowDelegate* delegate_ = nullptr;
  std::uint64_t generation_ = 0;
  bool listed_ = false;
};

}  // namespace ruroz

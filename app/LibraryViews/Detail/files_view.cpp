#include "Detail/files_view.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QItemSelectionModel>
#include <QTableView>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "Skills/row_symbols.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/row_list_view.h"
#include "ruroz_window_shell/item_buttons.h"
#include "ruroz_window_shell/style.h"
#include "zevaved_contracts/utf8.h"

namespace ruroz {

namespace {

constexpr int kFilesSide = 26;
constexpr int kFileRowVertical = 5;
constexpr int kFileSymbol = 16;
constexpr int kFileSymbolGap = 6;
// A button's title stands this far in from its frame.
constexpr int kFileButtonSide = 8;
constexpr int kFileButtonVertical = 4;
constexpr qreal kFileFocusRadius = 4;
}  // namespace

// --- FileRowsModel ------------------------------------------------------------------------------

FileRowsModel::FileRowsModel(std::filesystem::path folder, bool managed, QObject* parent)
    : QAbstractTableModel(parent), folder_(folder.string() + "/"), managed_(managed) {}

void FileRowsModel::setFiles(std::vector<ListedFile> files) {
  beginResetModel();
  files_ = std::move(files);
  endResetModel();
}

int FileRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(files_.size());
}

int FileRowsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

std::string_view FileRowsModel::relativeBytes(int row) const {
  std::string_view path = files_[static_cast<std::size_t>(row)].path.native();
  if (path.starts_with(folder_)) path.remove_prefix(folder_.size());
  return path;
}

QString FileRowsModel::relative(int row) const { return shownText(relativeBytes(row)); }

const char* FileRowsModel::why(int row) const {
  switch (files_[static_cast<std::size_t>(row)].why) {
    case Unopenable::special:
      return FilesView::kSpecialFile;
    case Unopenable::linkToSpecial:
      return FilesView::kLinkToSpecial;
    case Unopenable::linkToNothing:
      return FilesView::kLinkToNothing;
    case Unopenable::unreadable:
      return FilesView::kUnreadable;
    case Unopenable::no:
      break;
  }
  return zevaved_contracts::valid_utf8(relativeBytes(row)) ? nullptr : FilesView::kNameNotUtf8;
}

bool FileRowsModel::editable(int row) const {
  return files_[static_cast<std::size_t>(row)].path.filename() != "SKILL.md" && why(row) == nullptr;
}

QVariant FileRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumns) return {};
  const auto& file = files_[static_cast<std::size_t>(index.row())].path;
  if (role == fileRole) return QString::fromStdString(file.string());
  const char* reason = why(index.row());
  const auto withReason = [&](QString text) {
    return reason ? text + qtext(" \u2014 ") + qtext(reason) : text;
  };
  if (index.column() == pathColumn) {
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return withReason(relative(index.row()));
    if (role == symbolRole) return QString::fromLatin1(file.extension() == ".md" ? "doc.text" : "doc");
    return {};
  }
  const QString title = qtext(index.column() == revealColumn ? FilesView::kReveal
                              : managed_                     ? FilesView::kViewFile
                                                             : FilesView::kEditFile);
  if (role == Qt::DisplayRole) return title;
  const bool edit = index.column() == editColumn;
  if (role == Qt::ToolTipRole && edit && reason) return qtext(reason);
  // Every row has these two: the name says whose they are, a disabled "Edit"
  // why it is, or that it is unavailable (SKILL.md's, which the detail's own
  // editor edits).
  if (role == Qt::AccessibleTextRole) {
    const QString name = title + QLatin1Char(' ') + relative(index.row());
    if (edit && reason) return withReason(name);
    return flags(index) & Qt::ItemIsEnabled ? name : name + QStringLiteral(", ") + qtext(FilesView::kUnavailable);
  }
  return {};
}

QVariant FileRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumns ||
      (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
    return QAbstractTableModel::headerData(section, orientation, role);
  return qtext(section == pathColumn     ? FilesView::kFileColumn
               : section == revealColumn ? FilesView::kReveal
               : managed_                ? FilesView::kViewFile
                                         : FilesView::kEditFile);
}

Qt::ItemFlags FileRowsModel::flags(const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= rowCount()) return Qt::NoItemFlags;
  if (index.column() == editColumn && !editable(index.row())) return Qt::ItemNeverHasChildren;
  // Selectable only so that assistive technology counts the cell as one the
  // focus can reach; the list selects nothing.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// --- The rows' look -----------------------------------------------------------------------------

// Draws a row's cells: the symbol and the path, then each action as a
// borderless button in the link colour, and a focus ring around the current
// cell's content while the list has the focus. Every row is as tall as the
// next, so that no row needs measuring.
class FilesView::RowDelegate : public QStyledItemDelegate {
 public:
  RowDelegate(bool managed, QObject* parent)
      : QStyledItemDelegate(parent),
        path_(Style::monospacedFont(Style::font(Style::Text::body).pointSizeF())),
        button_(Style::font(Style::Text::body)) {
    const QFontMetrics metrics(button_);
    buttonHeight_ = metrics.height() + 2 * kFileButtonVertical;
    editWidth_ = metrics.horizontalAdvance(qtext(managed ? kViewFile : kEditFile)) + 2 * kFileButtonSide;
    revealWidth_ = metrics.horizontalAdvance(qtext(kReveal)) + 2 * kFileButtonSide;
    rowHeight_ = 2 * kFileRowVertical + std::max({kFileSymbol, QFontMetrics(path_).height(), buttonHeight_});
  }

  int rowHeight() const { return rowHeight_; }
  // The last column holds the page's side padding beside its button.
  int columnWidth(int column) const {
    return column == FileRowsModel::editColumn ? editWidth_ : revealWidth_ + kFilesSide - kFileButtonSide;
  }
  // The button's frame in an action cell; empty in the path column.
  QRect buttonFrame(const QRect& cell, int column) const {
    if (column == FileRowsModel::pathColumn) return {};
    const int width = column == FileRowsModel::editColumn ? editWidth_ : revealWidth_;
    return {cell.left(), cell.top() + (cell.height() - buttonHeight_) / 2, width, buttonHeight_};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    const QPalette& palette = option.palette;
    const QRect cell = option.rect;
    QRect content;
    if (index.column() == FileRowsModel::pathColumn) {
      const QRect symbol(cell.left() + kFilesSide, cell.top() + (cell.height() - kFileSymbol) / 2, kFileSymbol,
                         kFileSymbol);
      drawCentred(
          painter, symbol,
          symbolPixmap(index.data(FileRowsModel::symbolRole).toString().toStdString(), kFileSymbol,
                       Style::labelColor(Style::Label::secondary, palette), painter->device()->devicePixelRatioF()));
      const QFontMetrics metrics(path_);
      const int left = symbol.right() + 1 + kFileSymbolGap;
      const int width = std::max(0, cell.right() - kFileButtonSide - left);
      const QString path = metrics.elidedText(index.data().toString(), Qt::ElideMiddle, width);
      painter->setFont(path_);
      painter->setPen(palette.color(QPalette::Text));
      painter->drawText(QRect(left, cell.top(), width, cell.height()), Qt::AlignLeft | Qt::AlignVCenter, path);
      content = QRect(symbol.left(), cell.top() + (cell.height() - buttonHeight_) / 2,
                      left + metrics.horizontalAdvance(path) - symbol.left(), buttonHeight_)
                    .adjusted(-kFileButtonSide / 2, 0, kFileButtonSide / 2, 0);
    } else {
      content = buttonFrame(cell, index.column());
      ItemButtons::drawBorderless(painter, content, index.data().toString(), button_, palette,
                                  index.flags() & Qt::ItemIsEnabled);
    }
    if (option.state & QStyle::State_HasFocus) ItemButtons::drawFocusRing(painter, content, kFileFocusRadius, palette);
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    return {index.column() == FileRowsModel::pathColumn ? 0 : columnWidth(index.column()), rowHeight_};
  }

 private:
  QFont path_;
  QFont button_;
  int buttonHeight_ = 0;
  int editWidth_ = 0;
  int revealWidth_ = 0;
  int rowHeight_ = 0;
};

// --- FilesView ----------------------------------------------------------------------------------

namespace {

// Why an entry cannot be opened, from what the listing and lstat or stat say
// of it; nothing is opened here.
Unopenable unopenable(const std::filesystem::directory_entry& entry) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status own = entry.symlink_status(ec);
  if (ec) return Unopenable::unreadable;
  fs::file_status seen = own;
  if (fs::is_symlink(own)) {
    seen = entry.status(ec);
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::too_many_symbolic_link_levels ||
        ec == std::errc::not_a_directory)
      return Unopenable::linkToNothing;
    if (ec) return Unopenable::unreadable;
  }
  if (fs::is_directory(seen))
    return ::access(entry.path().c_str(), R_OK | X_OK) == 0 ? Unopenable::no : Unopenable::unreadable;
  if (!fs::is_regular_file(seen)) return fs::is_symlink(own) ? Unopenable::linkToSpecial : Unopenable::special;
  return ::access(entry.path().c_str(), R_OK) == 0 ? Unopenable::no : Unopenable::unreadable;
}

}  // namespace

std::vector<ListedFile> FilesView::list(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<ListedFile> found;
  // The names as bytes: Qt's own listing passes over a name that is not
  // UTF-8. A linked folder is not entered (no follow_directory_symlink); a
  // linked file counts as the file it leads to. The entry's type comes from
  // the listing itself where the file system gives it; an entry that is
  // listed with why is never opened.
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    // Hidden: neither listed nor entered.
    if (entry.path().filename().native().starts_with('.')) {
      it.disable_recursion_pending();
      continue;
    }
    const Unopenable why = unopenable(entry);
    std::error_code type;
    if (entry.is_directory(type)) {
      if (why == Unopenable::no) continue;
      // A folder that cannot be read is named instead of its files.
      it.disable_recursion_pending();
    }
    found.push_back({entry.path(), why});
  }
  // Plain byte order: the same order on every computer, whatever its locale.
  std::ranges::sort(found, {}, [](const ListedFile& file) -> const std::string& { return file.path.native(); });
  return found;
}

FilesView::FilesView(LibraryModel& model, Skill skill, QWidget* parent)
    : QWidget(parent), model_(model), skill_(std::move(skill)) {
  setObjectName("filesView");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  rows_ = new FileRowsModel(skill_.folder(), skill_.managed, this);
  // Heard as the lists are: the current row told as the focus comes.
  view_ = new TellsCurrentRowOnlyWhileFocused<QTableView>(this);
  view_->setObjectName("fileList");
  view_->setAccessibleName(qtext(kListName));
  view_->setModel(rows_);
  delegate_ = new RowDelegate(skill_.managed, view_);
  view_->setItemDelegate(delegate_);
  view_->setFrameShape(QFrame::NoFrame);
  view_->setShowGrid(false);
  view_->setWordWrap(false);
  view_->setSelectionMode(QAbstractItemView::NoSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab moves on to the next control; the arrows move through the cells.
  view_->setTabKeyNavigation(false);
  view_->setCornerButtonEnabled(false);
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Rows of one fixed height: a listing of any length is laid out without
  // measuring a row.
  QHeaderView* rowsHeader = view_->verticalHeader();
  rowsHeader->hide();
  rowsHeader->setSectionResizeMode(QHeaderView::Fixed);
  rowsHeader->setMinimumSectionSize(1);
  rowsHeader->setDefaultSectionSize(delegate_->rowHeight());
  QHeaderView* columns = view_->horizontalHeader();
  columns->hide();
  columns->setMinimumSectionSize(1);
  columns->setStretchLastSection(false);
  columns->setSectionResizeMode(FileRowsModel::pathColumn, QHeaderView::Stretch);
  for (const int column : {FileRowsModel::editColumn, FileRowsModel::revealColumn}) {
    columns->setSectionResizeMode(column, QHeaderView::Fixed);
    columns->resizeSection(column, delegate_->columnWidth(column));
  }
  new ItemButtons(
      view_, [this](const QModelIndex& index) { return buttonRect(index); },
      [this](const QModelIndex& index) { activate(index); }, true);
  layout->addWidget(view_);
  startListing();
  // Each listing of the library that ends (a Refresh, a change seen
  // outside) lists the folder again: a file added or removed outside shows
  // here.
  connect(&model_, &LibraryModel::scanningChanged, this, [this] {
    if (!model_.scanning()) startListing();
  });
}

QRect FilesView::buttonRect(const QModelIndex& index) const {
  return index.isValid() ? delegate_->buttonFrame(view_->visualRect(index), index.column()) : QRect();
}

void FilesView::startListing() {
  QPointer<FilesView> self(this);
  const std::filesystem::path folder = skill_.folder();
  QThreadPool::globalInstance()->start([self, folder] {
    auto files = list(folder);
    // The view of one skill lists its folder (another skill gets a new
    // view): a listing that lands after its view is gone is dropped here.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, files = std::move(files)]() mutable {
          if (self) self->apply(std::move(files));
        },
        Qt::QueuedConnection);
  });
}

void FilesView::apply(std::vector<ListedFile> files) {
  // The same files again change nothing: the row and cell a person is on
  // stay, and nothing is read out anew.
  if (listed_ && files == rows_->files()) return;
  // Listed anew, the current cell stays on its file where it is still there.
  const QModelIndex current = view_->currentIndex();
  const std::optional<std::filesystem::path> onFile =
      current.isValid() ? std::optional(rows_->files()[static_cast<std::size_t>(current.row())].path) : std::nullopt;
  rows_->setFiles(std::move(files));
  if (onFile) {
    const auto& listed = rows_->files();
    const auto found = std::ranges::find(listed, *onFile, &ListedFile::path);
    if (found != listed.end())
      view_->selectionModel()->setCurrentIndex(rows_->index(static_cast<int>(found - listed.begin()), current.column()),
                                               QItemSelectionModel::NoUpdate);
  }
  // The first row is the current one, unchosen, so that the focus coming to
  // the table tells a row and the first Down goes on from SKILL.md.
  if (!view_->currentIndex().isValid() && rows_->rowCount() > 0)
    view_->selectionModel()->setCurrentIndex(rows_->index(0, FileRowsModel::pathColumn),
                                             QItemSelectionModel::NoUpdate);
  listed_ = true;
  emit listed();
}

void FilesView::activate(const QModelIndex& index) {
  if (!index.isValid() || !(index.flags() & Qt::ItemIsEnabled)) return;
  // A copy: the guard's question may let a new listing in.
  const std::filesystem::path file = rows_->files()[static_cast<std::size_t>(index.row())].path;
  if (index.column() == FileRowsModel::editColumn)
    edit(file);
  else if (index.column() == FileRowsModel::revealColumn)
    model_.options().desktop->reveal(file);
}

void FilesView::edit(const std::filesystem::path& file) {
  if (!model_.permitNavigation()) return;
  model_.setSupportingEditor(SupportingFile{file, skill_});
}

}  // namespace ruroz

#include "collections/collection_version_view.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGroupBox>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <algorithm>

#include "collections/collection_exact_value.h"
#include "collections/collection_file_content_view.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/row_list_view.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

constexpr auto kReleaseLabel = "Exact release / version ID";
constexpr auto kExplanation =
    "Every file is available below. Select a file to inspect its exact metadata and full content. Source and "
    "license remain unknown unless supplied in SKILL.md or included files.";
constexpr auto kNoFiles = "No files in this reviewed version.";
constexpr auto kVersionPreviousPage = "Previous Page";
constexpr auto kVersionNextPage = "Next Page";
constexpr auto kPreviousFile = "Previous File";
constexpr auto kNextFile = "Next File";
constexpr auto kGoToFile = "Go to File";
constexpr auto kFilesIn = "Files in ";

constexpr auto kSelectedPath = "Selected file path";
constexpr auto kSkillID = "Skill ID";
constexpr auto kRevisionID = "Revision ID";
constexpr auto kInstallName = "Install name";
constexpr auto kDigest = "SHA-256";
constexpr auto kValidation = "Publisher validation (including warnings)";
constexpr auto kContentCaption = "Exact file content · read only · paged";

constexpr int kVersionSpacing = 12;
constexpr int kInset = 8;
constexpr int kPairSpacing = 8;
constexpr int kFieldWidth = 230;
constexpr int kInspectorSpacing = 10;
constexpr int kInspectorInset = 12;
constexpr qreal kInspectorRadius = 6;
constexpr qreal kInspectorFill = 0.06;  // of the text colour, a faint fill in either appearance
constexpr int kRowLineSpacing = 3;
constexpr int kRowPaddingX = 6;
constexpr int kRowPaddingY = 2;  // three rows fit the short list without scrolling

enum Role { idRole = Qt::UserRole, pathRole, detailRole };

QString sizeLine(const CollectionFilePresentation& file) {
  return QString::number(file.size) + QStringLiteral(" bytes · ") +
         (file.executable ? QStringLiteral("Executable") : QStringLiteral("Not executable"));
}

// The file's id without building it: skillID "/" revisionID "/" path.
bool hasID(const CollectionFilePresentation& file, std::string_view id) {
  const std::size_t length = file.skillID.size() + file.revisionID.size() + file.path.size() + 2;
  if (id.size() != length) return false;
  std::string_view rest = id;
  auto take = [&](std::string_view piece, bool separator) {
    if (!rest.starts_with(piece)) return false;
    rest.remove_prefix(piece.size());
    if (!separator) return true;
    if (!rest.starts_with('/')) return false;
    rest.remove_prefix(1);
    return true;
  };
  return take(file.skillID, true) && take(file.revisionID, true) && take(file.path, false);
}

// A field name or a code in words: "checkedAt" and "name_mismatch" read
// "Checked at" and "Name mismatch".
QString inWords(const QString& name) {
  QString out;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name[i];
    if (c == u'_' || c == u'-') {
      out += u' ';
    } else if (c.isUpper() && i > 0 && name[i - 1].isLower()) {
      out += u' ';
      out += c.toLower();
    } else {
      out += i == 0 ? c.toUpper() : c;
    }
  }
  return out;
}

// One value on a line: a list as its items, "Yes" or "No", "None" for
// nothing; an object, which no field of the report is, as compact JSON.
QString valueInWords(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      return QStringLiteral("None");
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("Yes") : QStringLiteral("No");
    case QJsonValue::Double:
      return QString::number(value.toDouble(), 'g', 17);
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Array: {
      const QJsonArray items = value.toArray();
      if (items.isEmpty()) return QStringLiteral("None");
      QStringList words;
      for (const QJsonValue& item : items) words << valueInWords(item);
      return words.join(QStringLiteral(", "));
    }
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
  }
  return {};
}

// The service's validation report in words, a line a field: "Status: …",
// "Profile: …" (the baseline it was checked against), "Issues: …" and one
// line an issue ("<code> in <path>: <message>"), then any other field in
// name order. "null" is "None"; a text that is not a JSON object or list
// (the fixed "Validation unavailable") is shown as it is.
QString validationInWords(const std::string& text) {
  if (text == "null") return QStringLiteral("None");
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  if (error.error != QJsonParseError::NoError) return QString::fromStdString(text);
  if (!document.isObject()) return valueInWords(document.array());
  const QJsonObject report = document.object();
  QStringList lines;
  if (report.contains(u"status")) lines << QStringLiteral("Status: ") + inWords(valueInWords(report[u"status"]));
  if (report.contains(u"baseline")) lines << QStringLiteral("Profile: ") + valueInWords(report[u"baseline"]);
  if (report[u"issues"].isArray()) {
    const QJsonArray issues = report[u"issues"].toArray();
    lines << QStringLiteral("Issues: ") + (issues.isEmpty() ? QStringLiteral("None") : QString::number(issues.size()));
    for (const QJsonValue& issue : issues) {
      const QJsonObject fields = issue.toObject();
      lines << inWords(fields[u"code"].toString()) + QStringLiteral(" in ") + fields[u"path"].toString() +
                   QStringLiteral(": ") + fields[u"message"].toString();
    }
  }
  for (auto field = report.begin(); field != report.end(); ++field) {
    if (field.key() == u"status" || field.key() == u"baseline" || (field.key() == u"issues" && field->isArray()))
      continue;
    lines << inWords(field.key()) + QStringLiteral(": ") + valueInWords(field.value());
  }
  return lines.isEmpty() ? QStringLiteral("None") : lines.join(u'\n');
}

QFont pathFont() {
  QFont font = Style::monospacedFont();
  font.setPointSizeF(Style::font(Style::Text::callout).pointSizeF());
  return font;
}

// A file row in two lines: the install name and path in the fixed font,
// wrapping anywhere rather than cut, and below it the size and mode in
// caption text of the secondary colour. Painting the rows keeps a page cheap
// to build: a row is one item, not a widget.
class FileRowDelegate : public QStyledItemDelegate {
 public:
  explicit FileRowDelegate(QListWidget* list)
      : QStyledItemDelegate(list),
        list_(list),
        pathFont_(pathFont()),
        detailFont_(Style::font(Style::Text::caption)),
        pathMetrics_(pathFont_),
        detailHeight_(QFontMetrics(detailFont_).height()) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = selected ? text : Style::labelColor(Style::Label::secondary, option.palette);
    const QRect area = option.rect.adjusted(kRowPaddingX, kRowPaddingY, -kRowPaddingX, -kRowPaddingY);
    const QString path = index.data(pathRole).toString();

    painter->save();
    painter->setPen(text);
    painter->setFont(pathFont_);
    const QRectF pathRect(area.left(), area.top(), area.width(), pathHeight(path, area.width()));
    painter->drawText(pathRect, path, wrapping());
    painter->setPen(secondary);
    painter->setFont(detailFont_);
    painter->drawText(QRectF(area.left(), pathRect.bottom() + kRowLineSpacing, area.width(), detailHeight_),
                      index.data(detailRole).toString(), QTextOption(Qt::AlignLeft | Qt::AlignTop));
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const int width = std::max(1, list_->viewport()->width() - 2 * kRowPaddingX);
    return {width + 2 * kRowPaddingX,
            pathHeight(index.data(pathRole).toString(), width) + kRowLineSpacing + detailHeight_ + 2 * kRowPaddingY};
  }

 private:
  static QTextOption wrapping() {
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
  }

  // The list asks for each row's size many times a layout; a path is
  // measured once per width.
  int pathHeight(const QString& path, int width) const {
    if (width != measuredWidth_) {
      heights_.clear();
      measuredWidth_ = width;
    }
    if (const auto known = heights_.constFind(path); known != heights_.cend()) return *known;
    const int height =
        pathMetrics_.horizontalAdvance(path) <= width
            ? pathMetrics_.height()
            : pathMetrics_.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWrapAnywhere, path).height();
    heights_.insert(path, height);
    return height;
  }

  QListWidget* list_;
  QFont pathFont_;
  QFont detailFont_;
  QFontMetrics pathMetrics_;
  int detailHeight_;
  mutable int measuredWidth_ = -1;
  mutable QHash<QString, int> heights_;
};

// Two rows of buttons side by side when both fit, else one above the other,
// left-aligned; its narrowest form is the stacked one.
class NavigationPairs : public QWidget {
 public:
  NavigationPairs(QWidget* first, QWidget* second, QWidget* parent) : QWidget(parent), pairs_{first, second} {
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(kPairSpacing);
    layout_->addStretch();
    layout_->addWidget(first);
    layout_->addWidget(second);
    layout_->addStretch();
  }

  QSize minimumSizeHint() const override {
    const QSize a = pairs_[0]->sizeHint(), b = pairs_[1]->sizeHint();
    return {std::max(a.width(), b.width()),
            stacked() ? a.height() + kPairSpacing + b.height() : std::max(a.height(), b.height())};
  }

  bool stacked() const { return layout_->direction() == QBoxLayout::TopToBottom; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    const int side = pairs_[0]->sizeHint().width() + kPairSpacing + pairs_[1]->sizeHint().width();
    const bool stack = event->size().width() < side;
    if (stack != stacked()) {
      layout_->setDirection(stack ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
      for (QWidget* pair : pairs_) layout_->setAlignment(pair, stack ? Qt::AlignLeft : Qt::Alignment());
      // The stretches would open gaps in the column.
      layout_->setStretch(0, stack ? 0 : 1);
      layout_->setStretch(3, stack ? 0 : 1);
      updateGeometry();
    }
    QWidget::resizeEvent(event);
  }

 private:
  QWidget* pairs_[2];
  QBoxLayout* layout_;
};

QWidget* buttonPair(QPushButton* first, QPushButton* second) {
  auto* pair = new QWidget;
  auto* row = flushRow(pair, kPairSpacing);
  row->setAlignment(Qt::AlignVCenter);
  row->addWidget(first);
  row->addWidget(second);
  return pair;
}

QPushButton* versionButton(const char* title, const char* objectName) {
  auto* made = new QPushButton(QString::fromUtf8(title));
  made->setObjectName(objectName);
  return made;
}

}  // namespace

CollectionFileInspector::CollectionFileInspector(const CollectionFilePresentation& file, QWidget* parent)
    : QWidget(parent) {
  setObjectName("fileInspector");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kInspectorInset, kInspectorInset, kInspectorInset, kInspectorInset);
  column->setSpacing(kInspectorSpacing);
  auto exact = [&](const char* label, const char* objectName) {
    auto* row = new CollectionExactValue(QString::fromUtf8(label), QString(), this);
    row->setObjectName(objectName);
    column->addWidget(row);
    return row;
  };
  path_ = exact(kSelectedPath, "filePath");
  size_ = plainLabel(QString(), "fileSize", this);
  column->addWidget(size_);
  skillID_ = exact(kSkillID, "fileSkillID");
  revisionID_ = exact(kRevisionID, "fileRevisionID");
  installName_ = exact(kInstallName, "fileInstallName");
  digest_ = exact(kDigest, "fileDigest");
  validation_ = exact(kValidation, "fileValidation");
  auto* caption = plainLabel(QString::fromUtf8(kContentCaption), "contentCaption", this);
  Style::setLabelColor(caption, Style::Label::secondary);
  column->addWidget(caption);
  content_ = new CollectionFileContentView(file, this);
  content_->setFixedHeight(contentHeight);
  column->addWidget(content_);
  column->addStretch();
  setFile(file);
}

void CollectionFileInspector::setFile(const CollectionFilePresentation& file,
                                      const CollectionVersionPresentation& version) {
  // A value the file has none of yet is said so in words, never with a
  // stand-in that reads as a value.
  const auto show = [](CollectionExactValue* row, const std::string& value, const std::string& without) {
    if (!value.empty())
      row->setValue(QString::fromStdString(value));
    else
      row->setStatement(QString::fromStdString(without.empty() ? std::string("None") : without));
  };
  path_->setValue(QString::fromStdString(file.path));
  size_->setText(sizeLine(file));
  show(skillID_, file.skillID, version.withoutSkillID);
  revisionID_->setValue(QString::fromStdString(file.revisionID));
  show(installName_, file.installName, version.withoutInstallName);
  digest_->setValue(QString::fromStdString(file.digest.value_or(std::string())));
  digest_->setVisible(file.digest.has_value());
  // Words, in the text font.
  validation_->setStatement(file.validation ? validationInWords(*file.validation) : QString());
  validation_->setVisible(file.validation.has_value());
  content_->setFile(file);
}

void CollectionFileInspector::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = palette().color(QPalette::Text);
  fill.setAlphaF(kInspectorFill);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()), kInspectorRadius, kInspectorRadius);
}

CollectionVersionView::CollectionVersionView(CollectionVersionPresentation version, int pageSize, QWidget* parent)
    : QWidget(parent), version_(std::move(version)), pageSize_(std::max(1, pageSize)) {
  setObjectName("versionView");
  auto* outer = flushColumn(this, 0);
  box_ = new QGroupBox(this);
  box_->setObjectName("versionBox");
  outer->addWidget(box_);

  auto* column = new QVBoxLayout(box_);
  column->setContentsMargins(kInset, kInset, kInset, kInset);
  column->setSpacing(kVersionSpacing);
  id_ = new CollectionExactValue(QString::fromUtf8(kReleaseLabel), QString(), box_);
  id_->setObjectName("versionId");
  column->addWidget(id_);
  notes_ = new WrappingLabel(QString(), "versionNotes", box_);
  column->addWidget(notes_);
  auto* explanation = new WrappingLabel(QString::fromUtf8(kExplanation), "versionExplanation", box_);
  explanation->setFont(Style::font(Style::Text::callout));
  Style::setLabelColor(explanation, Style::Label::secondary);
  column->addWidget(explanation);
  empty_ = plainLabel(QString::fromUtf8(kNoFiles), "versionEmpty", box_);
  column->addWidget(empty_);

  files_ = new QWidget(box_);
  auto* files = flushColumn(files_, kVersionSpacing);
  column->addWidget(files_);
  caption_ = plainLabel(QString(), "versionCaption", Style::Text::caption, files_);
  Style::setLabelColor(caption_, Style::Label::secondary);
  files->addWidget(caption_);

  // Filled again as another version or skill is chosen elsewhere (a box
  // above it): its new row is told only while the list has the focus.
  list_ = new TellsCurrentRowOnlyWhileFocused<QListWidget>(files_);
  list_->setObjectName("fileList");
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setAlternatingRowColors(false);
  list_->setFrameShape(QFrame::StyledPanel);
  list_->setResizeMode(QListView::Adjust);
  list_->setWordWrap(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setItemDelegate(new FileRowDelegate(list_));
  connect(list_, &QListWidget::itemSelectionChanged, this, &CollectionVersionView::listSelectionChanged);
  files->addWidget(list_);

  previousPage_ = versionButton(kVersionPreviousPage, "previousPage");
  nextPage_ = versionButton(kVersionNextPage, "nextPage");
  previousFile_ = versionButton(kPreviousFile, "previousFile");
  nextFile_ = versionButton(kNextFile, "nextFile");
  auto* navigation =
      new NavigationPairs(buttonPair(previousPage_, nextPage_), buttonPair(previousFile_, nextFile_), files_);
  navigation->setObjectName("fileNavigation");
  files->addWidget(navigation);
  // The first file of the previous or next page, and the file before or after.
  connect(previousPage_, &QPushButton::clicked, this,
          [this] { select(static_cast<std::ptrdiff_t>(selectedIndex() / pageSize_ * pageSize_) - pageSize_); });
  connect(nextPage_, &QPushButton::clicked, this, [this] {
    const std::size_t start = selectedIndex() / pageSize_ * pageSize_;
    select(static_cast<std::ptrdiff_t>(std::min(version_.files.size(), start + pageSize_)));
  });
  connect(previousFile_, &QPushButton::clicked, this,
          [this] { select(static_cast<std::ptrdiff_t>(selectedIndex()) - 1); });
  connect(nextFile_, &QPushButton::clicked, this, [this] { select(static_cast<std::ptrdiff_t>(selectedIndex()) + 1); });

  auto* entry = flushRow(nullptr, kPairSpacing);
  entry->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  fileNumber_ = new QLineEdit(files_);
  fileNumber_->setObjectName("fileNumber");
  fileNumber_->setMaximumWidth(kFieldWidth);
  goToFile_ = versionButton(kGoToFile, "goToFile");
  entry->addWidget(fileNumber_);
  entry->addWidget(goToFile_);
  entry->addStretch();
  files->addLayout(entry);
  connect(fileNumber_, &QLineEdit::textChanged, this, [this](const QString& text) {
    goToFile_->setEnabled(requestedIndex(text, version_.files.size()).has_value());
  });
  connect(fileNumber_, &QLineEdit::returnPressed, this, &CollectionVersionView::goToFile);
  connect(goToFile_, &QPushButton::clicked, this, &CollectionVersionView::goToFile);

  inspector_ = new CollectionFileInspector(
      version_.files.empty() ? CollectionFilePresentation{} : version_.files[selectedIndex()], files_);
  files->addWidget(inspector_);
  column->addStretch();
  redraw();
}

void CollectionVersionView::setVersion(CollectionVersionPresentation version) {
  version_ = std::move(version);
  shownRows_.reset();
  redraw();
}

std::size_t CollectionVersionView::selectedIndex() const {
  if (!selectedID_) return 0;
  const auto& files = version_.files;
  const auto found =
      std::find_if(files.begin(), files.end(), [&](const auto& file) { return hasID(file, *selectedID_); });
  return found == files.end() ? 0 : static_cast<std::size_t>(found - files.begin());
}

std::optional<std::size_t> CollectionVersionView::requestedIndex(const QString& text, std::size_t count) {
  // The same number rule as a content page's.
  return CollectionFileContentView::requestedPage(text, count);
}

void CollectionVersionView::select(std::ptrdiff_t position) {
  if (position < 0 || static_cast<std::size_t>(position) >= version_.files.size()) return;
  selectedID_ = version_.files[static_cast<std::size_t>(position)].id();
  redraw();
}

void CollectionVersionView::goToFile() {
  if (const auto index = requestedIndex(fileNumber_->text(), version_.files.size()))
    select(static_cast<std::ptrdiff_t>(*index));
}

void CollectionVersionView::listSelectionChanged() {
  const auto chosen = list_->selectedItems();
  // A cleared selection selects the first file again.
  if (chosen.isEmpty())
    selectedID_.reset();
  else
    selectedID_ = chosen.front()->data(idRole).toString().toStdString();
  redraw();
}

void CollectionVersionView::redraw() {
  QString label = QString::fromStdString(version_.label);
  const bool named = label.startsWith(QStringLiteral("Files "));
  if (version_.onThisComputer) label += QString::fromUtf8(CollectionVersionPresentation::onThisComputerMark);
  box_->setTitle(label);
  id_->setValue(QString::fromStdString(version_.id));
  notes_->setText(QString::fromStdString(version_.notes));
  notes_->setVisible(!version_.notes.empty());

  const std::size_t count = version_.files.size();
  empty_->setVisible(count == 0);
  files_->setVisible(count > 0);
  if (count == 0) {
    list_->clear();
    shownRows_.reset();
    return;
  }

  const std::size_t selected = selectedIndex();
  const std::size_t page = static_cast<std::size_t>(pageSize_);
  const std::size_t start = selected / page * page;
  const std::size_t end = std::min(count, start + page);
  caption_->setText(QStringLiteral("Files ") + QString::number(start + 1) + QStringLiteral("–") + QString::number(end) +
                    QStringLiteral(" of ") + QString::number(count) + QStringLiteral(" · selected ") +
                    QString::number(selected + 1));
  list_->setFixedHeight(count < 4 ? shortListHeight : listHeight);
  // A label that already names the files ("Files Writers Guild will get")
  // names the list itself.
  list_->setAccessibleName(named ? label : QString::fromUtf8(kFilesIn) + label);
  if (shownRows_ != std::pair(start, end)) fillRows(start, end);
  {
    const QSignalBlocker quiet(list_);
    list_->setCurrentRow(static_cast<int>(selected - start));
  }

  previousPage_->setEnabled(start != 0);
  nextPage_->setEnabled(start + page < count);
  previousFile_->setEnabled(selected != 0);
  nextFile_->setEnabled(selected + 1 != count);
  const QString fileNumber = QStringLiteral("File number (1–") + QString::number(count) + QStringLiteral(")");
  fileNumber_->setPlaceholderText(fileNumber);
  // A placeholder is no name to a screen reader.
  fileNumber_->setAccessibleName(fileNumber);
  goToFile_->setEnabled(requestedIndex(fileNumber_->text(), count).has_value());
  inspector_->setFile(version_.files[selected], version_);
}

void CollectionVersionView::fillRows(std::size_t start, std::size_t end) {
  const QSignalBlocker quiet(list_);
  list_->clear();
  const QString total = QString::number(version_.files.size());
  for (std::size_t i = start; i < end; ++i) {
    const auto& file = version_.files[i];
    const QString path = QString::fromStdString(file.shownPath());
    const QString detail = sizeLine(file);
    auto* item = new QListWidgetItem(path + '\n' + detail);
    item->setData(idRole, QString::fromStdString(file.id()));
    item->setData(pathRole, path);
    item->setData(detailRole, detail);
    item->setData(Qt::AccessibleTextRole,
                  QStringLiteral("File ") + QString::number(i + 1) + QStringLiteral(" of ") + total +
                      QStringLiteral(", ") + path + QStringLiteral(", ") + QString::number(file.size) +
                      QStringLiteral(" bytes, ") +
                      (file.executable ? QStringLiteral("executable") : QStringLiteral("not executable")));
    list_->addItem(item);
  }
  shownRows_ = std::pair(start, end);
}

}  // namespace ruroz

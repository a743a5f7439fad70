#include "Skills/compare_skill_copies.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>

#include "ruroz_skill_core/plugin_source.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace fs = std::filesystem;

namespace ruroz {
namespace {

constexpr auto kTitlePrefix = "Compare Copies of ";
constexpr auto kSkillDocument = "SKILL.md";

// The heading, folder and file text of one side.
struct CopyColumn {
  QWidget* widget;
  QLabel* heading;
  QLabel* folder;
  QPlainTextEdit* content;
};

CopyColumn column(const char* name, QWidget* parent) {
  auto* widget = new QWidget(parent);
  widget->setObjectName(name);
  auto* stack = new QVBoxLayout(widget);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(8);
  auto* heading = plainLabel(QString(), "heading", widget);
  heading->setFont(Style::font(Style::Text::headline));
  stack->addWidget(heading);
  auto* folder = plainLabel(QString(), "folder", widget);
  folder->setFont(Style::font(Style::Text::caption));
  folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A long path must not widen its column past the other one.
  folder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  Style::setLabelColor(folder, Style::Label::secondary);
  stack->addWidget(folder);

  auto* content = new QPlainTextEdit(widget);
  content->setObjectName("content");
  content->setReadOnly(true);
  content->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  content->setLineWrapMode(QPlainTextEdit::NoWrap);
  content->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  content->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  content->setFrameShape(QFrame::NoFrame);
  content->setFont(Style::monospacedFont(12));
  content->document()->setDocumentMargin(12);
  // A faint box behind the text: the quaternary label colour at 0.3, laid
  // over the sheet's own background.
  QPalette palette = content->palette();
  QColor box = Style::labelColor(Style::Label::quaternary, palette);
  box.setAlphaF(box.alphaF() * 0.3f);
  palette.setColor(QPalette::Base, box);
  content->setPalette(palette);
  content->viewport()->setAutoFillBackground(true);
  stack->addWidget(content, 1);
  return {widget, heading, folder, content};
}

QString folderText(const Skill& skill) { return QString::fromStdString(skill.folder().string()); }

}  // namespace

CompareSkillCopiesView::CompareSkillCopiesView(Skill skill, std::vector<Skill> copies, QWidget* parent, Reader reader)
    : QDialog(parent), skill_(std::move(skill)), copies_(std::move(copies)), reader_(std::move(reader)) {
  setObjectName("compareCopies");
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QString::fromUtf8(kTitlePrefix) + shownText(skill_.name));
  resize(900, 620);

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(24, 24, 24, 24);
  stack->setSpacing(16);

  auto* title = plainLabel(windowTitle(), "title", this);
  title->setFont(Style::font(Style::Text::title2, QFont::Bold));
  stack->addWidget(title);
  auto* note = plainLabel(QString::fromUtf8(kNote), "note", this);
  Style::setLabelColor(note, Style::Label::secondary);
  stack->addWidget(note);

  auto* pickerLine = new QHBoxLayout;
  pickerLine->setSpacing(8);
  pickerLine->addWidget(plainLabel(QStringLiteral("Compare with"), "compareWithLabel", this));
  compareWith_ = new QComboBox(this);
  compareWith_->setObjectName("compareWith");
  compareWith_->setAccessibleName(QStringLiteral("Compare with"));
  // The choices end in folder paths: the picker takes the row's width, not theirs.
  compareWith_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  compareWith_->setMinimumContentsLength(30);
  for (const Skill& copy : copies_) compareWith_->addItem(choiceText(copy), QString::fromStdString(copy.id()));
  pickerLine->addWidget(compareWith_, 1);
  stack->addLayout(pickerLine);

  area_ = new QStackedWidget(this);
  area_->setObjectName("compareArea");
  error_ = plainLabel(QString(), "compareError", area_);
  error_->setWordWrap(true);
  error_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette red = error_->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  error_->setPalette(red);
  area_->addWidget(error_);

  auto* busyPage = new QWidget(area_);
  busyPage->setObjectName("busyPage");
  auto* busyLine = new QVBoxLayout(busyPage);
  auto* busy = new BusyIndicator(busyPage);
  busy->setObjectName("compareBusy");
  busy->setAccessibleName(QStringLiteral("Reading the copies"));
  busy->setFixedSize(120, 8);
  busyLine->addWidget(busy, 0, Qt::AlignCenter);
  area_->addWidget(busyPage);

  auto* comparison = new QWidget(area_);
  comparison->setObjectName("comparison");
  auto* block = new QVBoxLayout(comparison);
  block->setContentsMargins(0, 0, 0, 0);
  block->setSpacing(12);
  summary_ = plainLabel(QString(), "compareSummary", comparison);
  block->addWidget(summary_);
  auto* fileLine = new QHBoxLayout;
  fileLine->setSpacing(8);
  fileLine->addWidget(plainLabel(QStringLiteral("File"), "fileLabel", comparison));
  file_ = new QComboBox(comparison);
  file_->setObjectName("compareFile");
  file_->setAccessibleName(QStringLiteral("File"));
  file_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  fileLine->addWidget(file_);
  fileLine->addStretch(1);
  block->addLayout(fileLine);
  auto* columns = new QHBoxLayout;
  columns->setSpacing(16);
  const CopyColumn left = column("leftColumn", comparison);
  left.heading->setText(shownText(ownershipLabel(skill_)));
  left.folder->setText(folderText(skill_));
  left.folder->setToolTip(plainToolTip(left.folder->text()));
  left_ = left.content;
  const CopyColumn right = column("rightColumn", comparison);
  rightHeading_ = right.heading;
  rightFolder_ = right.folder;
  right_ = right.content;
  columns->addWidget(left.widget, 1);
  columns->addWidget(right.widget, 1);
  block->addLayout(columns, 1);
  area_->addWidget(comparison);
  stack->addWidget(area_, 1);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  auto* done = new QPushButton(QStringLiteral("Done"), this);
  done->setObjectName("doneButton");
  done->setDefault(true);
  done->setShortcut(QKeySequence(Qt::Key_Escape));
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  bottom->addWidget(done);
  stack->addLayout(bottom);

  connect(compareWith_, &QComboBox::currentIndexChanged, this, [this](int index) {
    selected_ = index < 0 ? std::string() : compareWith_->itemData(index).toString().toStdString();
    compare();
  });
  connect(file_, &QComboBox::currentIndexChanged, this, &CompareSkillCopiesView::showFile);

  // The first other copy is compared at once; without copies nothing is.
  selected_ = copies_.empty() ? std::string() : copies_.front().id();
  compare();
}

CompareSkillCopiesView::~CompareSkillCopiesView() = default;

QString CompareSkillCopiesView::choiceText(const Skill& copy) {
  QString choice = shownText(ownershipLabel(copy));
  if (copy.agents.empty()) choice += QString::fromUtf8(kInactive);
  return choice + QStringLiteral(" \u00b7 ") + folderText(copy);
}

QString CompareSkillCopiesView::shownText(const std::optional<std::string>& bytes) {
  if (!bytes) return QString::fromUtf8(kAbsent);
  // Stateless, so that a sequence cut off at the end counts as invalid too.
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  QString decoded = decoder.decode(QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())));
  if (decoder.hasError()) return QString::fromUtf8(kBinary);
  return decoded;
}

const Skill* CompareSkillCopiesView::other() const {
  const auto found = std::ranges::find_if(copies_, [&](const Skill& copy) { return copy.id() == selected_; });
  return found == copies_.end() ? nullptr : &*found;
}

void CompareSkillCopiesView::compare() {
  const std::uint64_t generation = ++generation_;
  comparison_.reset();
  error_->clear();
  area_->setCurrentIndex(1);
  const Skill* copy = other();
  if (!copy) return;

  // The result comes back through the application object, which outlives
  // the sheet; the sheet takes it only if it is still open and this is
  // still its latest choice.
  QPointer<CompareSkillCopiesView> self(this);
  QObject* receiver = QCoreApplication::instance();
  QThreadPool::globalInstance()->start(
      [self, receiver, generation, reader = reader_, original = skill_.folder(), personal = copy->folder()] {
        auto result = reader(original, personal);
        QMetaObject::invokeMethod(
            receiver,
            [self, generation, result = std::move(result)]() mutable {
              if (self) self->apply(generation, std::move(result));
            },
            Qt::QueuedConnection);
      });
}

void CompareSkillCopiesView::apply(std::uint64_t generation, std::expected<SkillComparison, LibraryError> result) {
  if (generation != generation_) return;
  if (!result) {
    error_->setText(QString::fromStdString(result.error().message));
    area_->setCurrentIndex(0);
    return;
  }
  comparison_ = std::move(*result);
  const auto differences = comparison_->differences();
  summary_->setText(differences.empty()
                        ? QString::fromUtf8(kAllMatch)
                        : QString::number(differences.size()) +
                              QString::fromUtf8(differences.size() == 1 ? kFileDiffers : kFilesDiffer));
  const Skill* copy = other();
  rightHeading_->setText(copy ? shownText(ownershipLabel(*copy)) : QString::fromUtf8(kNoCopy));
  rightFolder_->setText(copy ? folderText(*copy) : QString());
  rightFolder_->setToolTip(plainToolTip(rightFolder_->text()));

  const QSignalBlocker quiet(file_);
  file_->clear();
  for (const std::string& path : comparison_->paths()) {
    QString choice = QString::fromStdString(path);
    if (std::ranges::binary_search(differences, path)) choice += QString::fromUtf8(kChanged);
    file_->addItem(choice, QString::fromStdString(path));
  }
  // Every new comparison starts at the skill's own document.
  file_->setCurrentIndex(file_->findData(QString::fromUtf8(kSkillDocument)));
  showFile();
  area_->setCurrentIndex(2);
}

void CompareSkillCopiesView::showFile() {
  if (!comparison_) return;
  const std::string path = file_->currentData().toString().toStdString();
  const auto bytes = [&](const std::map<std::string, std::string>& files) -> std::optional<std::string> {
    const auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return found->second;
  };
  left_->setPlainText(shownText(bytes(comparison_->original)));
  right_->setPlainText(shownText(bytes(comparison_->personal)));
}

}  // namespace ruroz

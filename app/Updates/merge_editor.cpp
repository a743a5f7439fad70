#include "merge_editor.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStringView>
#include <QTextDocument>
#include <QUtf8StringView>
#include <QVBoxLayout>
#include <optional>
#include <tuple>

#include "Detail/markdown_editor.h"
#include "brand.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {

namespace {

constexpr auto kTitlePrefix = "Merge ";
constexpr auto kIntroduction =
    "Independent changes are combined. Choose each conflicting section, then edit the result if needed. Nothing is "
    "written until you apply the update.";
constexpr auto kNoConflicts = "Changes merged without conflicts";
constexpr auto kNoConflictsSymbol = "checkmark.circle";
constexpr auto kConflict = "Conflict ";
constexpr auto kResolved = " \u00b7 resolved";
constexpr auto kNeedsChoice = " \u00b7 needs a choice";
constexpr auto kBaseCaption = "BASE";
constexpr auto kLocalCaption = "YOUR COPY";
constexpr auto kUpstreamCaption = "UPSTREAM";
constexpr auto kEmpty = "(empty)";
constexpr auto kDeleted = "(deleted)";
constexpr auto kKeepMine = "Keep Mine";
constexpr auto kUseUpstream = "Use Upstream";
constexpr auto kBoth = "Both";
constexpr auto kMergedHeading = "Merged result \u00b7 editable";
constexpr auto kRebuildNote =
    "Choosing a conflict rebuilds the result from your section choices. Make final free-form edits after choosing "
    "sections.";
constexpr auto kManuallyResolved = "I have manually resolved the remaining conflicts in the editor";
constexpr auto kUnresolvedSuffix = " unresolved sections";
constexpr auto kUnresolvedOneSuffix = " unresolved section";
constexpr auto kMergeCancel = "Cancel";
// Heard with a conflict and its choices: the section's three texts, and
// what each choice puts into the result.
constexpr auto kBaseSaid = "Base: ";
constexpr auto kLocalSaid = "Your copy: ";
constexpr auto kUpstreamSaid = "Upstream: ";
constexpr auto kKeepMineSaid = "Puts your copy of conflict %1 into the merged result.";
constexpr auto kUseUpstreamSaid = "Puts the upstream text of conflict %1 into the merged result.";
constexpr auto kBothSaid = "Puts your copy of conflict %1, then the upstream text, into the merged result.";
constexpr auto kUseMerged = "Use Merged Result";

constexpr int kInset = 24;
constexpr int kSpacing = 14;
constexpr int kListSpacing = 18;
constexpr int kListInset = 12;
constexpr int kBlockSpacing = 10;
constexpr int kListMinimumWidth = 300;
constexpr int kListIdealWidth = 350;
constexpr int kListMaximumWidth = 430;
constexpr int kResultMinimumWidth = 380;
constexpr double kEditorFontSize = 12;
constexpr int kSymbolSide = 16;

bool validUtf8(const std::string& bytes) {
  return QUtf8StringView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8();
}

std::string sideText(const std::optional<std::string>& bytes) {
  return bytes && validUtf8(*bytes) ? *bytes : std::string();
}

QLabel* mergeCaption(const char* text, const char* objectName, QWidget* parent) {
  auto* label = plainLabel(QString::fromUtf8(text), objectName, Style::Text::caption, parent);
  Style::setTextColor(label, Style::label(Style::Label::secondary));
  return label;
}

// A section's text as it stands, in the monospaced caption font, selectable.
QLabel* sectionText(const std::string& text, const char* whenEmpty, const char* objectName, QWidget* parent) {
  auto* label = selectableLine(text.empty() ? QString::fromUtf8(whenEmpty) : qtext(text), objectName, parent);
  QFont fixed = Style::monospacedFont();
  fixed.setPointSizeF(Style::font(Style::Text::caption).pointSizeF());
  label->setFont(fixed);
  return label;
}

QString headerText(int id, bool resolved) {
  return QString::fromUtf8(kConflict) + QString::number(id + 1) +
         QString::fromUtf8(resolved ? kResolved : kNeedsChoice);
}

}  // namespace

std::vector<MergeChunk> MergeEditor::prepare(const FileChange& change) {
  std::optional<std::string> base;
  if (change.base && validUtf8(*change.base)) base = *change.base;
  return TextMerge::chunks(base, sideText(change.local), sideText(change.upstream));
}

MergeEditor::MergeEditor(FileChange change, Accept accept, QWidget* parent)
    : QDialog(parent), change_(std::move(change)), accept_(std::move(accept)) {
  setObjectName("mergeEditor");
  setWindowModality(Qt::WindowModal);
  setFixedSize(kWidth, kHeight);
  setWindowTitle(QString::fromUtf8(kTitlePrefix) + qtext(change_.path));

  chunks_ = prepare(change_);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kInset, kInset, kInset, kInset);
  column->setSpacing(kSpacing);

  auto* title = plainLabel(QString::fromUtf8(kTitlePrefix) + qtext(change_.path), "mergeTitle",
                           Style::font(Style::Text::title2, QFont::DemiBold), this);
  title->setWordWrap(true);
  column->addWidget(title);

  auto* introduction = plainLabel(QString::fromUtf8(kIntroduction), "mergeIntroduction", this);
  introduction->setWordWrap(true);
  Style::setTextColor(introduction, Style::label(Style::Label::secondary));
  column->addWidget(introduction);

  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setObjectName("mergeSplit");
  split->setChildrenCollapsible(false);

  // The conflicting sections, in the order of the file.
  auto* scroll = new QScrollArea(split);
  scroll->setObjectName("conflictList");
  // No stop of its own (it would be a silent one): Tab goes through the
  // conflicts, and the list scrolls to each.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumWidth(kListMinimumWidth);
  scroll->setMaximumWidth(kListMaximumWidth);
  auto* list = new QWidget(scroll);
  auto* blocks = new QVBoxLayout(list);
  blocks->setContentsMargins(kListInset, kListInset, kListInset, kListInset);
  blocks->setSpacing(kListSpacing);
  for (const MergeChunk& chunk : chunks_)
    if (chunk.conflict) blocks->addWidget(conflictBlock(chunk));
  if (headers_.empty()) {
    auto* merged = new QWidget(list);
    merged->setObjectName("noConflicts");
    auto* row = flushRow(merged, 6);
    auto* symbol = new QLabel(merged);
    symbol->setPixmap(Symbols::pixmap(kNoConflictsSymbol, kSymbolSide, Brand::good(palette()), devicePixelRatioF()));
    auto* label = plainLabel(QString::fromUtf8(kNoConflicts), "noConflictsText", merged);
    Style::setTextColor(label, Brand::good);
    merged->setAccessibleName(QString::fromUtf8(kNoConflicts));
    merged->setFocusPolicy(Qt::TabFocus);
    row->addWidget(symbol);
    row->addWidget(label);
    row->addStretch(1);
    blocks->addWidget(merged);
  }
  blocks->addStretch(1);
  scroll->setWidget(list);

  auto* result = new QWidget(split);
  result->setMinimumWidth(kResultMinimumWidth);
  auto* resultColumn = flushColumn(result, 8);
  resultColumn->addWidget(
      plainLabel(QString::fromUtf8(kMergedHeading), "mergedHeading", Style::Text::headline, result));
  editor_ = new MarkdownEditor(
      std::string(), kEditorFontSize, [this](std::string edited) { text_ = std::move(edited); }, result);
  editor_->setObjectName("mergedText");
  // Named by its heading; it keeps the editors' Ctrl+Tab and its description.
  editor_->setAccessibleName(QString::fromUtf8(kMergedHeading));
  resultColumn->addWidget(editor_, 1);

  split->addWidget(scroll);
  split->addWidget(result);
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  split->setSizes({kListIdealWidth, kWidth - 2 * kInset - kListIdealWidth});
  column->addWidget(split, 1);

  auto* note = mergeCaption(kRebuildNote, "rebuildNote", this);
  note->setWordWrap(true);
  column->addWidget(note);

  manuallyResolved_ = new QCheckBox(QString::fromUtf8(kManuallyResolved), this);
  manuallyResolved_->setObjectName("manuallyResolved");
  connect(manuallyResolved_, &QCheckBox::toggled, this, [this](bool on) {
    manuallyReviewed_ = on;
    refreshState();
  });
  column->addWidget(manuallyResolved_);

  count_ = mergeCaption("", "unresolvedCount", this);
  cancel_ = new QPushButton(QString::fromUtf8(kMergeCancel), this);
  cancel_->setObjectName("cancel");
  useMerged_ = new QPushButton(QString::fromUtf8(kUseMerged), this);
  useMerged_->setObjectName("useMerged");
  connect(cancel_, &QPushButton::clicked, this, [this] { QDialog::reject(); });
  connect(useMerged_, &QPushButton::clicked, this, &MergeEditor::useMerged);
  // Escape is Cancel; the merged result has no key of its own (Return is
  // kept from it in keyPressEvent), only the prominent look.
  column->addWidget(dialogActions({cancel_, useMerged_}, cancel_, useMerged_, this, count_));

  rebuild();
  refreshState();
}

QWidget* MergeEditor::conflictBlock(const MergeChunk& chunk) {
  auto* block = new QWidget;
  block->setObjectName(QStringLiteral("conflict.%1").arg(chunk.id));
  auto* column = flushColumn(block, kBlockSpacing);

  auto* header = plainLabel(headerText(chunk.id, false), "conflictHeader", Style::Text::headline, block);
  headers_[chunk.id] = header;
  // A Tab stop heard as its header with its three texts, which are no stops
  // of their own.
  block->setFocusPolicy(Qt::TabFocus);
  block->setAccessibleName(header->text());
  const auto shown = [](const std::string& text, const char* whenEmpty) {
    return text.empty() ? QString::fromUtf8(whenEmpty) : qtext(text);
  };
  block->setAccessibleDescription(toldTogether({QString::fromUtf8(kBaseSaid) + shown(chunk.base, kEmpty),
                                                QString::fromUtf8(kLocalSaid) + shown(chunk.local, kDeleted),
                                                QString::fromUtf8(kUpstreamSaid) + shown(chunk.upstream, kDeleted)}));
  column->addWidget(header);
  column->addWidget(mergeCaption(kBaseCaption, "baseCaption", block));
  column->addWidget(sectionText(chunk.base, kEmpty, "baseText", block));
  column->addWidget(mergeCaption(kLocalCaption, "localCaption", block));
  column->addWidget(sectionText(chunk.local, kDeleted, "localText", block));
  column->addWidget(mergeCaption(kUpstreamCaption, "upstreamCaption", block));
  column->addWidget(sectionText(chunk.upstream, kDeleted, "upstreamText", block));

  auto* buttons = flushRow(nullptr, 8);
  const int id = chunk.id;
  const std::tuple<const char*, const char*, const char*> choices[] = {
      {kKeepMine, "keepMine", kKeepMineSaid}, {kUseUpstream, "useUpstream", kUseUpstreamSaid}, {kBoth, "both", kBothSaid}};
  for (const auto& [text, name, said] : choices) {
    auto* button = new QPushButton(QString::fromUtf8(text), block);
    button->setObjectName(name);
    button->setAccessibleDescription(QString::fromUtf8(said).arg(id + 1));
    button->setFont(Style::font(Style::Text::callout));
    button->setAutoDefault(false);
    buttons->addWidget(button);
    const std::string choice = std::string_view(name) == "keepMine"      ? chunk.local
                               : std::string_view(name) == "useUpstream" ? chunk.upstream
                                                                         : chunk.local + chunk.upstream;
    connect(button, &QPushButton::clicked, this, [this, id, choice, button] {
      outcome_.begin(button, ActionOutcome::WhileWorking::on);
      choose(id, choice);
    });
  }
  buttons->addStretch(1);
  column->addLayout(buttons);
  column->addWidget(divider(block));
  return block;
}

int MergeEditor::unresolved() const {
  int count = 0;
  for (const MergeChunk& chunk : chunks_)
    if (chunk.conflict && !selections_.contains(chunk.id)) ++count;
  return count;
}

void MergeEditor::choose(int id, std::string chosen) {
  selections_[id] = std::move(chosen);
  const auto header = headers_.find(id);
  if (header != headers_.end()) header->second->parentWidget()->setAccessibleName(headerText(id, true));
  rebuild();
  refreshState();
  // Told where the focus stays, on the choice pressed: the section's new
  // state, heard again for the same choice; how many are left stays on the
  // count below.
  if (header != headers_.end())
    outcome_.finish(header->second, headerText(id, true));
  else
    outcome_.settle();
}

void MergeEditor::rebuild() {
  std::string rebuilt;
  for (const MergeChunk& chunk : chunks_) {
    const auto chosen = selections_.find(chunk.id);
    rebuilt += chosen != selections_.end() ? chosen->second : chunk.suggested;
  }
  text_ = std::move(rebuilt);
  editor_->apply(text_, kEditorFontSize);
  // Free-form edits are gone with the rebuild, and so is undoing them.
  editor_->document()->clearUndoRedoStacks();
}

void MergeEditor::refreshState() {
  const int open = unresolved();
  count_->setText(QString::number(open) + QString::fromUtf8(open == 1 ? kUnresolvedOneSuffix : kUnresolvedSuffix));
  manuallyResolved_->setEnabled(open > 0);
  useMerged_->setEnabled(open == 0 || manuallyReviewed_);
}

void MergeEditor::useMerged() {
  if (accepted_ || !useMerged_->isEnabled()) return;
  accepted_ = true;
  if (accept_) accept_(text_);
  QDialog::accept();
}

void MergeEditor::reject() {}

void MergeEditor::closeEvent(QCloseEvent* event) { event->ignore(); }

void MergeEditor::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      if (cancel_->isEnabled()) cancel_->click();
      event->accept();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The merged result is applied by its button only.
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

}  // namespace ruroz

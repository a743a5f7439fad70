#include "update_view.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "brand.h"
#include "merge_editor.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/row_list_view.h"
#include "ruroz_window_shell/settings_router.h"
#include "ruroz_window_shell/style.h"
#include "version_pane.h"

namespace ruroz {

namespace {

constexpr auto kSymbol = "arrow.triangle.2.circlepath";
constexpr auto kCopiesNote =
    "Changes apply to this personal copy and every agent linked to it. Plugin-owned copies are unchanged.";
constexpr auto kFormNote =
    "Compare a local source folder or a GitHub skill. Connected GitHub accounts can access private repositories.";
constexpr auto kLocalFolder = "Local folder";
constexpr auto kSourceLabel = "Source";
constexpr auto kSourcePrompt = "Path to the original skill";
constexpr auto kGitHub = "GitHub";
constexpr auto kRepositoryLabel = "Repository";
constexpr auto kRepositoryPrompt = "https://github.com/owner/repository";
constexpr auto kFolderLabel = "Skill folder";
constexpr auto kRefLabel = "Branch / tag";
constexpr auto kRefPrompt = "Default branch";
constexpr auto kTracksNote = "Applying an update from a new source tracks it for future checks.";
constexpr auto kFetching = "Fetching and comparing\u2026";
constexpr auto kNoUpdates = "No source updates";
constexpr auto kNoUpdatesSymbol = "checkmark.circle";
constexpr auto kNoUpdatesDetail = "Your local edits have been preserved.";
constexpr auto kWithBaseline =
    "Unchanged local files are selected automatically. Conflicts default to keeping your copy.";
constexpr auto kWithoutBaseline =
    "No original baseline exists. Review every change; nothing is selected automatically.";
constexpr auto kMergeSelected = "Merge Selected File\u2026";
constexpr auto kDiscardMerge = "Discard Merge";
constexpr auto kMergeNote = "Resolve conflicting sections or edit a combined result.";
constexpr auto kCheckedNote =
    "Checked files use the source version or your merged result; unchecked files keep your copy. A full backup is "
    "made before applying.";
constexpr auto kUseSourceFor = "Use source version for ";
// What a decision on a file did, on the review's result line: the file and
// what it now takes.
constexpr auto kUsesSource = "%1 uses the source version.";
constexpr auto kKeepsCopy = "%1 keeps your copy.";
constexpr auto kUsesMerged = "%1 uses the merged result.";
constexpr auto kMergeDiscarded = "Discarded the merged result of %1. It keeps your copy.";
constexpr auto kMergedSelected = "Merged result selected";
constexpr auto kUseMergedFor = "Use merged result for ";
// Told as the merge button comes to a file that can be merged.
constexpr auto kMergeAvailableFor = "Merge Selected File\u2026 is available for ";
constexpr auto kReconnect = "Reconnect GitHub\u2026";
constexpr auto kCancel = "Cancel";
constexpr auto kCompare = "Compare";
constexpr auto kApply = "Apply Selected Changes";
constexpr auto kDone = "Done";
constexpr auto kAppliedBefore = "Updated ";  // the inbox's words for an applied update
constexpr auto kNothingChanged = "No files changed in ";
// Between a changed file's path and its caption, as a screen reader reads
// the row.
constexpr auto kRowSeparator = " \u2014 ";

constexpr int kPathRole = Qt::UserRole;

QLabel* secondaryNote(const char* text, const char* name, bool caption, QWidget* parent) {
  auto* label =
      caption ? plainLabel(qtext(text), name, Style::Text::caption, parent) : plainLabel(qtext(text), name, parent);
  label->setWordWrap(true);
  Style::setTextColor(label, Style::label(Style::Label::secondary));
  // Not the sheet's context, spoken before each line told in it.
  readsWhereItStands(label);
  return label;
}

// The folder typed in the form: a leading "~" is the home folder, and the
// path is normalised without touching the disk.
std::filesystem::path typedFolder(const std::string& typed, const std::filesystem::path& home) {
  std::filesystem::path path(typed);
  if (typed == "~")
    path = home;
  else if (typed.starts_with("~/"))
    path = home / typed.substr(2);
  path = path.lexically_normal();
  // "a/b/" normalises to "a/b/"; the folder is "a/b".
  if (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
  return path;
}

// The rows draw their own check box; the row's checked state is there for
// assistive technology alone, and only the row's box changes it.
class RowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->features &= ~QStyleOptionViewItem::HasCheckIndicator;
  }
  bool editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex&) override {
    return false;
  }
};

// The list of changed files, which tells its row as the focus comes to it
// (after a comparison, or by Tab). The rows' check boxes are no Tab stops:
// Space on a row presses its box (the row reads as checked or not).
class ChangedFileList final : public TellsCurrentRowOnFocus<QListWidget> {
 public:
  explicit ChangedFileList(QWidget* parent) : TellsCurrentRowOnFocus<QListWidget>(parent) {
    setItemDelegate(new RowDelegate(this));
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    QListWidgetItem* item = currentItem();
    auto* row = item && event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier ? itemWidget(item) : nullptr;
    auto* box = row ? row->findChild<QCheckBox*>("use") : nullptr;
    if (!box) {
      QListWidget::keyPressEvent(event);
      return;
    }
    event->accept();
    box->click();
  }
};

}  // namespace

UpdateView::UpdateView(LibraryModel& model, Skill skill, std::optional<UpdateReview>,
                       std::function<void()> openSettings, QWidget* parent)
    : QDialog(parent), model_(model), skill_(std::move(skill)), openSettings_(std::move(openSettings)) {
  setObjectName("updateView");
  setWindowTitle(qtext(kTitle));
  setWindowModality(Qt::WindowModal);
  setFixedSize(kWidth, kHeight);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kInset, kInset, kInset, kInset);
  column->setSpacing(kSpacing);
  column->addWidget(new DialogHeading(qtext(kTitle), qtext(kSymbol), shownText(skill_.name), this));
  column->addWidget(secondaryNote(kCopiesNote, "copiesNote", true, this));

  // The source form.
  formPage_ = new QWidget(this);
  auto* form = flushColumn(formPage_, kSpacing);
  form->addWidget(secondaryNote(kFormNote, "formNote", false, formPage_));
  auto* groups = new QWidget(formPage_);
  groups->setFixedHeight(kFormHeight);
  auto* groupColumn = flushColumn(groups, kSpacing);
  const auto field = [&](QFormLayout* layout, const char* label, const char* name, const char* prompt,
                         std::string& bound) {
    auto* edit = new QLineEdit(groups);
    edit->setObjectName(name);
    edit->setAccessibleName(qtext(label));
    if (prompt) edit->setPlaceholderText(qtext(prompt));
    connect(edit, &QLineEdit::textEdited, this, [this, &bound](const QString& text) {
      bound = text.toStdString();
      render();
    });
    layout->addRow(qtext(label), edit);
    return edit;
  };
  auto* local = new QGroupBox(qtext(kLocalFolder), groups);
  auto* localForm = new QFormLayout(local);
  sourceField_ = field(localForm, kSourceLabel, "source", kSourcePrompt, source_);
  auto* github = new QGroupBox(qtext(kGitHub), groups);
  auto* githubForm = new QFormLayout(github);
  repositoryField_ = field(githubForm, kRepositoryLabel, "repository", kRepositoryPrompt, repository_);
  folderField_ = field(githubForm, kFolderLabel, "folder", nullptr, folder_);
  refField_ = field(githubForm, kRefLabel, "ref", kRefPrompt, ref_);
  for (auto* layout : {localForm, githubForm}) layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  groupColumn->addWidget(local);
  groupColumn->addWidget(github);
  groupColumn->addStretch(1);
  form->addWidget(groups);
  form->addWidget(secondaryNote(kTracksNote, "tracksNote", true, formPage_));
  progress_ = new QWidget(formPage_);
  progress_->setObjectName("progress");
  auto* progressRow = flushRow(progress_, 8);
  auto* bar = new BusyIndicator(progress_);
  bar->setMaximumWidth(160);
  bar->setAccessibleName(qtext(kFetching));
  progressRow->addWidget(bar);
  progressRow->addWidget(plainLabel(qtext(kFetching), "progressLabel", progress_));
  progressRow->addStretch(1);
  form->addWidget(progress_);
  form->addStretch(1);

  emptyPage_ = new CenteredEmptyState(qtext(kNoUpdates), qtext(kNoUpdatesSymbol), qtext(kNoUpdatesDetail), this);
  emptyPage_->setObjectName("noUpdates");

  reviewPage_ = new QWidget(this);
  buildReview();

  auto* content = new QWidget(this);
  pages_ = new QStackedLayout(content);
  pages_->setContentsMargins(0, 0, 0, 0);
  pages_->addWidget(formPage_);
  pages_->addWidget(emptyPage_);
  pages_->addWidget(reviewPage_);
  column->addWidget(content, 1);

  errorLine_ = errorLine("error", this);
  column->addWidget(errorLine_);
  reconnectButton_ = new QPushButton(qtext(kReconnect), this);
  reconnectButton_->setObjectName("reconnect");
  connect(reconnectButton_, &QPushButton::clicked, this, &UpdateView::reconnectGitHub);
  column->addWidget(reconnectButton_, 0, Qt::AlignLeft);

  cancelButton_ = new QPushButton(qtext(kCancel), this);
  cancelButton_->setObjectName("cancel");
  primaryButton_ = new QPushButton(qtext(kCompare), this);
  primaryButton_->setObjectName("primary");
  connect(cancelButton_, &QPushButton::clicked, this, &UpdateView::cancel);
  connect(primaryButton_, &QPushButton::clicked, this, &UpdateView::primary);
  column->addWidget(dialogActions({cancelButton_, primaryButton_}, cancelButton_, primaryButton_, this));

  // The primary button waits for unsaved editors.
  for (auto signal :
       {&LibraryModel::draftChanged, &LibraryModel::baselineChanged, &LibraryModel::auxiliaryDirtyChanged})
    connect(&model_, signal, this, &UpdateView::render);
  render();
}

UpdateView::~UpdateView() = default;

void UpdateView::buildReview() {
  auto* column = flushColumn(reviewPage_, kSpacing);
  baselineNote_ = secondaryNote(kWithBaseline, "baselineNote", true, reviewPage_);
  column->addWidget(baselineNote_);

  mergeRow_ = new QWidget(reviewPage_);
  auto* mergeRow = flushRow(mergeRow_, 8);
  mergeButton_ = new QPushButton(qtext(kMergeSelected), mergeRow_);
  mergeButton_->setObjectName("mergeSelected");
  connect(mergeButton_, &QPushButton::clicked, this, &UpdateView::openMerge);
  discardMerge_ = new QPushButton(qtext(kDiscardMerge), mergeRow_);
  discardMerge_->setObjectName("discardMerge");
  connect(discardMerge_, &QPushButton::clicked, this, [this] {
    const auto* c = change();
    if (!c) return;
    const std::string path = c->path;
    // The button goes with the merge: the focus stays in its row, on
    // "Merge Selected File…".
    decided_.begin(discardMerge_);
    decided_.handOnTo(mergeButton_);
    handFocus(discardMerge_, mergeButton_);
    merged_.erase(path);
    render();
    decided_.finish(resultLine_, qtext(kMergeDiscarded).arg(qtext(path)));
  });
  mergeNote_ = secondaryNote(kMergeNote, "mergeNote", true, mergeRow_);
  mergeRow->addWidget(mergeButton_);
  mergeRow->addWidget(discardMerge_);
  mergeRow->addWidget(mergeNote_, 1);
  column->addWidget(mergeRow_);

  auto* split = new QSplitter(Qt::Horizontal, reviewPage_);
  split->setObjectName("reviewSplit");
  split->setChildrenCollapsible(false);
  fileList_ = new ChangedFileList(split);
  fileList_->setObjectName("fileList");
  fileList_->setAccessibleName(QStringLiteral("Changed files"));
  fileList_->setSelectionMode(QAbstractItemView::SingleSelection);
  fileList_->setMinimumWidth(kListMinimum);
  fileList_->setMaximumWidth(kListMaximum);
  fileList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(fileList_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    if (!item) return;
    selected_ = item->data(kPathRole).toString().toStdString();
    render();
  });
  panes_ = new QSplitter(Qt::Horizontal, split);
  panes_->setObjectName("panes");
  panes_->setChildrenCollapsible(false);
  panes_->setMinimumWidth(kPanesMinimum);
  yourCopy_ = new VersionPane(qtext(VersionPane::kYourCopy), std::nullopt, std::nullopt, panes_);
  sourceVersion_ = new VersionPane(qtext(VersionPane::kSourceVersion), std::nullopt, std::nullopt, panes_);
  yourCopy_->setObjectName("yourCopy");
  sourceVersion_->setObjectName("sourceVersion");
  split->addWidget(fileList_);
  split->addWidget(panes_);
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  split->setSizes({kListIdeal, kWidth - 2 * kInset - kListIdeal});
  column->addWidget(split, 1);
  resultLine_ = plainLabel(QString(), "result", Style::Text::caption, reviewPage_);
  resultLine_->setWordWrap(true);
  resultLine_->hide();
  column->addWidget(resultLine_);
  checkedNote_ = secondaryNote(kCheckedNote, "checkedNote", true, reviewPage_);
  column->addWidget(checkedNote_);
}

const HostLibrary::Record* UpdateView::record() const {
  const auto& records = model_.hostRecords();
  const auto found = records.find(skill_.file.string());
  return found == records.end() ? nullptr : &found->second;
}

const FileChange* UpdateView::change() const {
  if (!review_ || !selected_) return nullptr;
  for (const auto& c : review_->changes)
    if (c.path == *selected_) return &c;
  return nullptr;
}

bool UpdateView::canMerge() const {
  const auto* c = change();
  if (!c || !c->local || !c->upstream) return false;
  if (hostReview_ && hostReview_->binary.contains(c->path)) return false;
  return VersionPane::utf8(*c->local) && VersionPane::utf8(*c->upstream);
}

void UpdateView::prefillFromHost() {
  const auto* found = record();
  if (found && found->source) {
    const TrackedSource& tracked = *found->source;
    if (tracked.repository) {
      repository_ = *tracked.repository;
      folder_ = tracked.folder.value_or("");
      ref_ = tracked.ref.value_or("");
    } else if (tracked.source.starts_with('/')) {
      source_ = tracked.source;
    }
    sourceField_->setText(qtext(source_));
    repositoryField_->setText(qtext(repository_));
    folderField_->setText(qtext(folder_));
    refField_->setText(qtext(ref_));
    if (tracked.repository || tracked.pluginSelector) {
      compareOnOpening();
      return;
    }
  }
  if (!source_.empty()) compareOnOpening();
  render();
}

void UpdateView::compareOnOpening() {
  // The answer to the person who opened the sheet: the rows it finds take
  // the focus as they show.
  outcome_.begin(fileList_, ActionOutcome::WhileWorking::on);
  compare();
  // Nothing went out (no host, a skill no longer listed).
  if (!loading_) endComparison();
}

std::optional<HostUpdateSource> UpdateView::hostSource() const {
  const auto* found = record();
  const TrackedSource* tracked = found && found->source ? &*found->source : nullptr;
  if (!repository_.empty()) {
    if (tracked && tracked->repository == repository_ && tracked->folder.value_or("") == folder_ &&
        tracked->ref.value_or("") == ref_)
      return std::nullopt;
    return HostUpdateSource::github(repository_, folder_, ref_);
  }
  if (!source_.empty()) {
    const auto path = typedFolder(source_, model_.options().home);
    if (tracked && tracked->source == path.string()) return std::nullopt;
    return HostUpdateSource::folder(path);
  }
  return std::nullopt;
}

void UpdateView::compare() {
  EngineClient* client = model_.accountSync().host();
  if (!client) {
    model_.noteHostFailure(EngineError::bundledHostMissing());
    return;
  }
  loading_ = true;
  merged_.clear();
  error_.reset();
  compareThroughHost(client, std::nullopt);
}

void UpdateView::compareThroughHost(EngineClient* client, std::optional<CarryOver> carry) {
  const auto* found = record();
  if (!found) {
    loading_ = false;
    error_ = kNotInLibrary;
    render();
    return;
  }
  task_ = tasks_.start(runCompare(client, *found, hostSource(), std::move(carry)));
  render();
}

tasks::Task<void> UpdateView::runCompare(EngineClient* client, HostLibrary::Record record,
                                         std::optional<HostUpdateSource> source, std::optional<CarryOver> carry) {
  auto call = tasks::onClientThread(
      *client, [client, record, source](std::stop_token) { return HostLibrary(*client).reviewUpdate(record, source); });
  auto result = co_await call;
  const bool cancelled = co_await tasks::cancelled();
  if (result) {
    if (cancelled) co_return;
    hostReview_ = std::move(*result);
    review_ = hostReview_->update;
    selected_ = review_->changes.empty() ? std::nullopt : std::optional(review_->changes.front().path);
    choices_.clear();
    for (const auto& c : review_->changes)
      if (!c.conflict) choices_.insert(c.path);
    if (carry) {
      merged_ = hostReview_->carrying(carry->merged, carry->review);
      std::set<std::string> unchanged;
      for (const auto& [path, sides] : hostReview_->sides) {
        const auto before = carry->review.sides.find(path);
        if (before != carry->review.sides.end() && before->second == sides) unchanged.insert(path);
      }
      for (const auto& path : unchanged) {
        if (carry->choices.contains(path))
          choices_.insert(path);
        else
          choices_.erase(path);
      }
      for (const auto& entry : merged_) choices_.erase(entry.first);
    }
    loading_ = false;
    panesFor_.reset();
    const QSignalBlocker clearing(fileList_);
    fileList_->clear();
    // The decisions start afresh: what the last one did no longer holds.
    resultLine_->clear();
    resultLine_->hide();
  } else {
    if (!cancelled) {
      error_ = HostLibrary::updateMessage(result.error(), record.sourceKind);
      reconnect_ = HostLibrary::needsGitHubReconnect(result.error());
    }
    loading_ = false;
  }
  render();
  if (!cancelled) endComparison();
}

void UpdateView::endComparison() {
  if (error_) {
    // The form stays, and so does the focus (on Compare when the sheet
    // compared as it opened); the cause is told.
    outcome_.handOnTo(primaryButton_);
    outcome_.refuse(errorLine_, errorLine_->text());
  } else if (review_ && review_->changes.empty()) {
    // The empty page says what the comparison found; its detail stays on
    // it. A field the form took away hands the focus to Done.
    outcome_.handOnTo(primaryButton_);
    outcome_.finish(emptyPage_->findChild<QLabel*>(QStringLiteral("title")), qtext(kNoUpdates));
  } else if (review_) {
    // The rows are the answer: from a field of the form, which gave way,
    // the focus goes to them; what the review selected is told.
    outcome_.handOnTo(fileList_);
    outcome_.finish(baselineNote_, baselineNote_->text());
  } else {
    outcome_.settle();
  }
  // The button as the state has it, the focus kept on it.
  render();
}

QString UpdateView::appliedText(const std::string& name, bool changed) {
  return qtext((changed ? kAppliedBefore : kNothingChanged) + name);
}

QString UpdateView::rowText(const FileChange& c) const {
  return qtext(c.path) + qtext(kRowSeparator) + qtext(merged_.contains(c.path) ? kMergedSelected : c.summary());
}

void UpdateView::primary() {
  if (outcome_.running()) return;
  if (!review_) {
    // Compare, pressed or started by Return in a field of the form, which
    // then stays usable.
    QWidget* focus = focusWidget();
    const bool fromField = focus && focus != primaryButton_ && formPage_->isAncestorOf(focus);
    outcome_.begin(fromField ? focus : primaryButton_,
                   fromField ? ActionOutcome::WhileWorking::on : ActionOutcome::WhileWorking::off);
    compare();
    // Nothing went out (no host, a skill no longer listed).
    if (!loading_) endComparison();
    return;
  }
  if (review_->changes.empty()) {
    accept();
    return;
  }
  EngineClient* client = model_.accountSync().host();
  if (!client) {
    model_.noteHostFailure(EngineError::bundledHostMissing());
    return;
  }
  outcome_.begin(primaryButton_);
  if (!hostReview_) {
    error_ = kCompareAgain;
    render();
    endComparison();
    return;
  }
  // Applied, the sheet closes and the result is told where it was opened
  // from, once the library is listed again; refused, the sheet compares
  // again and tells why (endComparison).
  apply(client, *hostReview_);
}

void UpdateView::apply(EngineClient* client, const HostUpdateReview& review) {
  applying_ = true;
  error_.reset();
  reconnect_ = false;
  const auto* found = record();
  std::optional<std::string> sourceKind = found ? found->sourceKind : std::nullopt;
  tasks_.start(runApply(client, review, choices_, merged_, std::move(sourceKind), model_.now()));
  render();
}

tasks::Task<void> UpdateView::runApply(EngineClient* client, HostUpdateReview review, std::set<std::string> choices,
                                       MergedFiles merged, std::optional<std::string> sourceKind, Date now) {
  auto call = tasks::onClientThread(*client, [client, review, choices, merged, now](std::stop_token) {
    return HostLibrary(*client).applyUpdate(review, choices, merged, now);
  });
  auto result = co_await call;
  if (result) {
    // Told once the library has been listed again, where the sheet was
    // opened from.
    const QString said = appliedText(skill_.name, !result->empty());
    model_.refreshAfterAction(std::nullopt, said.toStdString());
    model_.refreshHostUpdate(skill_);
    applying_ = false;
    emit applied(said);
    accept();
    co_return;
  }
  // Nothing was written: compare again, keeping the decisions of every file
  // that did not change since, and say why.
  const std::string message = HostLibrary::updateMessage(result.error(), sourceKind);
  const bool reconnect = HostLibrary::needsGitHubReconnect(result.error());
  review_.reset();
  hostReview_.reset();
  loading_ = true;
  compareThroughHost(client, CarryOver{std::move(review), std::move(choices), std::move(merged)});
  error_ = message;
  reconnect_ = reconnect;
  applying_ = false;
  render();
}

void UpdateView::cancel() {
  if (task_) task_->cancel();
  QDialog::reject();
}

void UpdateView::reject() {
  if (loading_) return;
  cancel();
}

void UpdateView::reconnectGitHub() {
  SettingsRouter::shared().setTab(SettingsTab::connections);
  if (openSettings_) openSettings_();
}

void UpdateView::openMerge() {
  const auto* c = change();
  if (!c || mergeEditor_) return;
  const std::string path = c->path;
  auto* editor = new MergeEditor(
      *c, [this, path](std::string bytes) { mergeAccepted(path, std::move(bytes)); }, this);
  editor->setObjectName("mergeEditor");
  editor->setWindowModality(Qt::WindowModal);
  mergeEditor_ = editor;
  connect(editor, &QDialog::finished, this, [editor] { editor->deleteLater(); });
  focusReturnsToOpener(editor);
  editor->open();
}

void UpdateView::mergeAccepted(const std::string& path, std::string bytes) {
  // The merge sheet closes right after, the focus back on "Merge Selected
  // File…", which opened it; the result is told once the window settles.
  decided_.begin(mergeButton_, ActionOutcome::WhileWorking::on);
  merged_[path] = std::move(bytes);
  choices_.erase(path);
  render();
  decided_.finish(resultLine_, qtext(kUsesMerged).arg(qtext(path)));
}

void UpdateView::updateRows() {
  if (!review_) return;
  if (fileList_->count() != static_cast<int>(review_->changes.size())) {
    const QSignalBlocker building(fileList_);
    fileList_->clear();
    for (const auto& c : review_->changes) {
      auto* item = new QListWidgetItem(fileList_);
      item->setData(kPathRole, qtext(c.path));
      auto* row = new QWidget;
      auto* layout = flushRow(row, 8);
      layout->setContentsMargins(6, 4, 6, 4);
      auto* box = new QCheckBox(row);
      box->setObjectName("use");
      // Space on the row presses it: a Tab stop of its own would come after
      // the dialog's buttons, and arrowing among the boxes would leave the
      // file shown behind.
      box->setFocusPolicy(Qt::NoFocus);
      box->setAccessibleName(qtext(kUseSourceFor) + qtext(c.path));
      const std::string path = c.path;
      connect(box, &QCheckBox::clicked, this, [this, path](bool on) {
        // Pressed by Space on its row, or clicked: the row's list is the
        // control, and keeps the focus.
        decided_.begin(fileList_, ActionOutcome::WhileWorking::on);
        if (on)
          choices_.insert(path);
        else
          choices_.erase(path);
        merged_.erase(path);
        render();
        decided_.finish(resultLine_, qtext(on ? kUsesSource : kKeepsCopy).arg(qtext(path)));
      });
      auto* texts = flushColumn(nullptr, 1);
      auto* name = plainLabel(qtext(c.path), "path", Style::Text::callout, row);
      name->setToolTip(plainToolTip(qtext(c.path)));
      texts->addWidget(name);
      texts->addWidget(plainLabel(QString(), "caption", Style::Text::caption, row));
      layout->addWidget(box, 0, Qt::AlignVCenter);
      layout->addLayout(texts, 1);
      item->setSizeHint(row->sizeHint());
      fileList_->setItemWidget(item, row);
    }
  }
  for (int i = 0; i < fileList_->count(); ++i) {
    const auto& c = review_->changes[static_cast<std::size_t>(i)];
    auto* item = fileList_->item(i);
    // The row's own widgets are not read with it: the row is named by what
    // it shows.
    item->setData(Qt::AccessibleTextRole, rowText(c));
    QWidget* row = fileList_->itemWidget(item);
    auto* box = row->findChild<QCheckBox*>("use");
    const bool isMerged = merged_.contains(c.path);
    box->setAccessibleName(qtext(isMerged ? kUseMergedFor : kUseSourceFor) + qtext(c.path));
    const QSignalBlocker block(box);
    box->setChecked(choices_.contains(c.path) || isMerged);
    {
      const QSignalBlocker blockList(fileList_);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(box->isChecked() ? Qt::Checked : Qt::Unchecked);
    }
    auto* caption = row->findChild<QLabel*>("caption");
    caption->setText(isMerged ? qtext(kMergedSelected) : qtext(c.summary()));
    Style::setTextColor(caption, c.conflict ? Style::Tint([](const QPalette& p) { return Brand::attention(p); })
                                            : Style::label(Style::Label::secondary));
    if (selected_ && c.path == *selected_ && fileList_->currentItem() != item) {
      const QSignalBlocker blockList(fileList_);
      fileList_->setCurrentItem(item);
    }
  }
}

void UpdateView::updatePanes() {
  const auto* c = change();
  const std::optional<std::string> key = c ? std::optional(c->path) : std::nullopt;
  if (key == panesFor_ && c) return;
  panesFor_ = key;
  auto* local =
      new VersionPane(qtext(VersionPane::kYourCopy), c ? c->local : std::nullopt, c ? c->upstream : std::nullopt);
  auto* upstream =
      new VersionPane(qtext(VersionPane::kSourceVersion), c ? c->upstream : std::nullopt, c ? c->local : std::nullopt);
  local->setObjectName("yourCopy");
  upstream->setObjectName("sourceVersion");
  const auto sizes = panes_->sizes();
  delete panes_->replaceWidget(0, local);
  delete panes_->replaceWidget(1, upstream);
  panes_->setSizes(sizes);
  yourCopy_ = local;
  sourceVersion_ = upstream;
}

void UpdateView::render() {
  if (!review_)
    pages_->setCurrentWidget(formPage_);
  else if (review_->changes.empty())
    pages_->setCurrentWidget(emptyPage_);
  else {
    pages_->setCurrentWidget(reviewPage_);
    baselineNote_->setText(qtext(review_->hasBaseline ? kWithBaseline : kWithoutBaseline));
    updateRows();
    updatePanes();
    const auto* c = change();
    // The button that comes with a file that can be merged is told as it
    // comes, after the row the focus is on, and so is the file it merges
    // when the rows go from one such file to another.
    if (!canMerge() || !c || mergeRow_->isHidden()) mergeToldFor_.reset();
    if (canMerge() && c && mergeToldFor_ != c->path) {
      if (fileList_->hasFocus())
        notifyOnceSettled(mergeNote_, qtext(kMergeAvailableFor) + qtext(c->path) + QLatin1Char('.'), true);
      mergeToldFor_ = c->path;
    }
    mergeRow_->setVisible(canMerge());
    discardMerge_->setVisible(c && merged_.contains(c->path));
  }
  progress_->setVisible(loading_);
  errorLine_->setText(error_ ? qtext(*error_) : QString());
  errorLine_->setVisible(error_.has_value());
  reconnectButton_->setVisible(error_.has_value() && reconnect_);

  // The pressed button keeps the focus through the work it started.
  if (review_) {
    primaryButton_->setText(qtext(review_->changes.empty() ? kDone : kApply));
    setEnabledKeepingFocus(primaryButton_,
                           !applying_ && model_.draft() == model_.baseline() && !model_.auxiliaryDirty());
  } else {
    primaryButton_->setText(qtext(kCompare));
    setEnabledKeepingFocus(primaryButton_, !loading_ && !(source_.empty() && repository_.empty()));
  }
}

void UpdateView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) prefillFromHost();
}

void UpdateView::hideEvent(QHideEvent* event) {
  if (!event->spontaneous() && task_) task_->cancel();
  QDialog::hideEvent(event);
}

void UpdateView::closeEvent(QCloseEvent* event) {
  if (loading_) {
    event->ignore();
    return;
  }
  if (task_) task_->cancel();
  QDialog::closeEvent(event);
}

void UpdateView::keyPressEvent(QKeyEvent* event) { QDialog::keyPressEvent(event); }

}  // namespace ruroz

#include "Detail/skill_detail.h"

#include <QApplication>
#include <QClipboard>
#include <QCollator>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>
#include <algorithm>

#include "Detail/files_view.h"
#include "Detail/markdown_editor.h"
#include "Detail/markdown_view.h"
#include "Skills/compare_skill_copies.h"
#include "brand.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/telling.h"
#include "ruroz_window_shell/told_in_window.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"
#include "zevaved_contracts/spread.h"

namespace ruroz {

namespace {

constexpr int kSidePadding = 26;
constexpr int kHeaderTop = 22;
constexpr int kHeaderBottom = 18;
constexpr int kControlsBottom = 14;
constexpr int kNoticeBottom = 10;
// How long the guard waits for its save before the footer says so.
constexpr int kSaveWaitShownMs = 500;
constexpr int kTabsWidth = 155;
constexpr int kModesWidth = 130;
constexpr int kPaneMinimum = 240;
constexpr int kFooterSide = 24;
constexpr int kFooterVertical = 9;
constexpr int kFooterSpacing = 6;
constexpr int kDotSide = 6;
constexpr int kNoticeSymbol = 12;

// The orange mark before "Unsaved changes".
class Dot : public QWidget {
 public:
  explicit Dot(QWidget* parent) : QWidget(parent) {
    setObjectName("unsavedDot");
    setFixedSize(kDotSide, kDotSide);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Brand::attention(palette()));
    painter.drawEllipse(rect());
  }
};

}  // namespace

// --- SkillDetail --------------------------------------------------------------------------------

std::vector<Skill> SkillDetail::otherCopies(const LibraryModel& model, const Skill& skill) {
  // Every skill's name is compared: a large library's in parts on a few
  // threads, each part with a collator of its own.
  constexpr std::size_t kPart = 4096;
  constexpr std::size_t kComparers = 8;
  const QString name = qtext(skill.name);
  const std::vector<Skill>& skills = model.skills();
  std::vector<std::optional<QCollator>> collators(zevaved_contracts::parts_of(skills.size(), kPart));
  const std::vector<const Skill*> copies = zevaved_contracts::kept_in_order(
      skills.size(), kPart, zevaved_contracts::spread_threads(kComparers),
      [&](std::size_t part, std::size_t i) -> const Skill* {
        std::optional<QCollator>& collator = collators[part];
        if (!collator) {
          collator.emplace();
          collator->setCaseSensitivity(Qt::CaseInsensitive);
        }
        const Skill& other = skills[i];
        return other.file.native() != skill.file.native() && collator->compare(qtext(other.name), name) == 0
                   ? &other
                   : nullptr;
      });
  std::vector<Skill> out;
  out.reserve(copies.size());
  for (const Skill* copy : copies) out.push_back(*copy);
  return out;
}

SkillDetail::SkillDetail(LibraryModel& model, Skill skill, SkillHeader::SharingSection sharing, QWidget* parent)
    : QWidget(parent), model_(model), skill_(std::move(skill)), sharing_(std::move(sharing)) {
  setObjectName("skillDetail");
  // The page is drawn on the text background, edge to edge.
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);

  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  otherCopies_ = otherCopies(model_, skill_);
  buildHeader();
  column_->addWidget(buildControls());

  notice_ = new QWidget(this);
  notice_->setObjectName("changedOnDiskNotice");
  auto* noticeRow = new QHBoxLayout(notice_);
  noticeRow->setContentsMargins(kSidePadding, 0, kSidePadding, kNoticeBottom);
  noticeRow->setSpacing(kFooterSpacing);
  noticeRow->addWidget(new SymbolView("exclamationmark.triangle", kNoticeSymbol, Brand::attention, notice_));
  noticeText_ = new QLabel(qtext(kChangedOnDisk), notice_);
  noticeText_->setObjectName("noticeText");
  noticeText_->setWordWrap(true);
  noticeText_->setFont(Style::font(Style::Text::caption));
  Style::setTextColor(noticeText_, Brand::attention);
  noticeRow->addWidget(noticeText_, 1);
  copyDraft_ = new QPushButton(qtext(kCopyDraft), notice_);
  copyDraft_->setObjectName("copyDraftButton");
  copyDraft_->setAutoDefault(false);
  connect(copyDraft_, &QPushButton::clicked, this, [this] {
    actionOutcome_.begin(copyDraft_, ActionOutcome::WhileWorking::on);
    QGuiApplication::clipboard()->setText(qtext(model_.draft()));
    actionOutcome_.finish(result_, qtext(kDraftCopied));
  });
  noticeRow->addWidget(copyDraft_, 0, Qt::AlignTop);
  column_->addWidget(notice_);
  column_->addWidget(divider(this));

  content_ = new QStackedWidget(this);
  content_->setObjectName("detailContent");
  reader_ = new MarkdownView(std::string(), skill_.folder(), false, content_);
  reader_->setObjectName("reader");
  reader_->setAccessibleName(qtext(kInstructions));
  // The page's dividers already bound the content.
  reader_->setFrameShape(QFrame::NoFrame);
  content_->addWidget(reader_);
  column_->addWidget(content_, 1);
  column_->addWidget(divider(this));
  column_->addWidget(buildFooter());

  connect(&model_, &LibraryModel::draftChanged, this, [this] {
    // A draft from elsewhere (a restore, a discard) reaches the editor; its
    // own edits come back equal and change nothing there.
    if (editor_) editor_->apply(model_.draft(), model_.settings().editorSize);
    updateControls();
    updateContent();
    updateFooter();
  });
  connect(&model_, &LibraryModel::settingsChanged, this, [this] {
    if (editor_) editor_->apply(model_.draft(), model_.settings().editorSize);
  });
  for (auto signal : {&LibraryModel::baselineChanged, &LibraryModel::editingChanged})
    connect(&model_, signal, this, [this] {
      updateControls();
      updateContent();
      updateFooter();
    });
  // An action done in place ended (its menu or sheet gone, the focus back
  // on the control that opened it): its result is told alone, on the
  // footer's result line. The status it leaves next (a restore's "Unsaved
  // changes") is the page's state, shown and not told with it.
  connect(&model_, &LibraryModel::toldForSkill, this, [this](const std::string& said, LibraryModel::ToldFrom at) {
    if (model_.selection() != skill_.id()) return;
    toldNext_ = qtext(said);
    // Told from the control that has the focus, or from the editor that
    // holds what the action brought (its sheet gone and the editor shown by
    // then), which takes the focus.
    const auto tell = [this, said = qtext(said), at] {
      QWidget* from = window()->focusWidget();
      if (at == LibraryModel::ToldFrom::editor && editor_ && editor_->isVisible()) from = editor_;
      if (from && from->isVisible()) actionOutcome_.begin(from, ActionOutcome::WhileWorking::on);
      actionOutcome_.finish(result_, said);
    };
    if (at == LibraryModel::ToldFrom::control) tell();
    QMetaObject::invokeMethod(
        this,
        [this, tell, at] {
          // After the closing sheet has given the focus back to its opener.
          if (at == LibraryModel::ToldFrom::editor) QTimer::singleShot(0, this, tell);
          toldNext_.reset();
        },
        Qt::QueuedConnection);
  });
  connect(&model_, &LibraryModel::savingEditorChanged, this, [this] {
    // "Saved" is the result of a save, told once it lands.
    if (model_.savingEditor() && model_.selection() == skill_.id()) {
      saveOut_ = true;
      // Started from the control that has the focus (Save, or the editor
      // for Ctrl+S), which keeps it.
      QWidget* from = window()->focusWidget();
      if (from && isAncestorOf(from)) saveOutcome_.begin(from, ActionOutcome::WhileWorking::on);
    }
    updateControls();
    // Refused: the draft stays, and the cause is on the window's error line.
    if (!model_.savingEditor()) saveOutcome_.settle();
  });
  saveWaitShown_ = new QTimer(this);
  saveWaitShown_->setSingleShot(true);
  saveWaitShown_->setInterval(kSaveWaitShownMs);
  connect(saveWaitShown_, &QTimer::timeout, this, [this] {
    saveWaitLasted_ = model_.awaitingGuardSave();
    updateFooter();
  });
  connect(&model_, &LibraryModel::awaitingGuardSaveChanged, this, [this] {
    saveWaitLasted_ = false;
    if (model_.awaitingGuardSave()) saveWaitShown_->start();
    else saveWaitShown_->stop();
    updateFooter();
  });
  connect(&model_, &LibraryModel::externallyChangedChanged, this, &SkillDetail::updateControls);
  connect(&model_, &LibraryModel::presentationsChanged, this, [this] {
    updateControls();
    updateContent();
    updateFooter();
  });
  connect(&model_, &LibraryModel::selectionMoved, this, [this](const Skill& to) {
    if (model_.selection() == skill_.id()) follow(to);
  });
  connect(&model_, &LibraryModel::skillsChanged, this, [this] {
    // Gone from the listing, or back in it.
    updateControls();
    // The same SKILL.md, listed anew: a save may have renamed it in its
    // front matter, which changes its other copies.
    const auto& skills = model_.skills();
    const auto found = std::ranges::find_if(skills, [&](const Skill& s) { return s.id() == skill_.id(); });
    // The header shows the name and summary it was made with.
    const bool shownAnew = found != skills.end() && (found->name != skill_.name || found->summary != skill_.summary);
    if (found != skills.end()) skill_ = *found;
    auto copies = otherCopies(model_, skill_);
    if (copies == otherCopies_ && !shownAnew) return;
    otherCopies_ = std::move(copies);
    // Made anew, the focus kept on the control of its name.
    QWidget* focus = window()->focusWidget();
    const QString inHeader = focus && header_ && header_->isAncestorOf(focus) ? focus->objectName() : QString();
    buildHeader();
    if (!inHeader.isEmpty()) focusAfresh(header_, inHeader);
  });
  updateControls();
  updateContent();
  updateFooter();
}

void SkillDetail::buildHeader() {
  auto* holder = new QWidget(this);
  holder->setObjectName("headerArea");
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(kSidePadding, kHeaderTop, kSidePadding, kHeaderBottom);
  layout->addWidget(new SkillHeader(model_, skill_, otherCopies_, [this] { openComparison(); }, sharing_, holder));
  if (header_) {
    delete column_->replaceWidget(header_, holder);  // the old layout item is ours to free
    tabInPlaceOf(header_, holder);
    header_->deleteLater();
  } else {
    column_->addWidget(holder);
  }
  header_ = holder;
}

void SkillDetail::follow(const Skill& to) {
  const bool draft = unsaved();
  const QString oldPrefix = qtext(skill_.id()) + QLatin1Char('\n');
  skill_ = to;
  // The header names the folder: it is made anew, the focus kept on the
  // control of its name.
  QWidget* focus = window()->focusWidget();
  const QString inHeader = focus && header_ && header_->isAncestorOf(focus) ? focus->objectName() : QString();
  otherCopies_ = otherCopies(model_, skill_);
  buildHeader();
  if (!inHeader.isEmpty()) focusAfresh(header_, inHeader);
  // The files listed are the old folder's.
  if (files_) {
    const bool hadFocus = files_->isAncestorOf(window()->focusWidget());
    files_->deleteLater();
    content_->removeWidget(files_);
    files_ = nullptr;
    updateContent();
    if (hadFocus && files_) files_->setFocus(Qt::OtherFocusReason);
  }
  // The status is the page's own still: no news.
  if (statusShown_.startsWith(oldPrefix))
    statusShown_ = qtext(skill_.id()) + QLatin1Char('\n') + statusShown_.mid(oldPrefix.size());
  updateContent();
  const QString said = qtext(kMovedBefore) + qtext(skill_.folder().string()) + qtext(kMovedAfter) +
                       (draft ? qtext(kDraftGoes) : QString());
  result_->setText(said);
  // A move made while the person works in another of the app's windows (an
  // undo of interrupted changes in Settings) is that window's result, told
  // there: here it is only shown.
  const QWidget* active = QApplication::activeWindow();
  if (!active || active == window()) notifyOnceSettled(result_, said);
  result_->show();
}

QWidget* SkillDetail::buildControls() {
  auto* row = new QWidget(this);
  row->setObjectName("detailControls");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(kSidePadding, 0, kSidePadding, kControlsBottom);
  layout->setAlignment(Qt::AlignVCenter);

  std::vector<QAbstractButton*> tabs;
  layout->addWidget(segmentedPicker(QStringLiteral("Content"),
                                    {{qtext(kInstructions), "instructionsTab"}, {qtext(kFiles), "filesTab"}},
                                    kTabsWidth, tabs, row));
  instructionsTab_ = tabs[0];
  filesTabButton_ = tabs[1];
  instructionsTab_->setChecked(true);
  connect(filesTabButton_, &QAbstractButton::toggled, this, &SkillDetail::showTab);
  layout->addStretch(1);

  if (skill_.managed) {
    editableCopy_ = new QPushButton(qtext(kEditableCopy), row);
    editableCopy_->setObjectName("editableCopyButton");
    connect(editableCopy_, &QPushButton::clicked, this, [this] { model_.fork(); });
    layout->addWidget(editableCopy_);
    return row;
  }

  std::vector<QAbstractButton*> modes;
  modes_ = segmentedPicker(QStringLiteral("Mode"), {{qtext(kRead), "readMode"}, {qtext(kEdit), "editMode"}},
                           kModesWidth, modes, row);
  readMode_ = modes[0];
  editMode_ = modes[1];
  // Switching modes keeps the draft, so it needs no guard.
  connect(editMode_, &QAbstractButton::toggled, this, [this](bool on) { model_.setEditing(on); });
  layout->addWidget(modes_);

  previewToggle_ = new QToolButton(row);
  previewToggle_->setObjectName("previewToggle");
  previewToggle_->setCheckable(true);
  previewToggle_->setAutoRaise(true);
  previewToggle_->setAccessibleName(qtext(kTogglePreview));
  connect(previewToggle_, &QToolButton::toggled, this, [this](bool on) {
    showPreview_ = on;
    updateControls();
    updateContent();
  });
  layout->addWidget(previewToggle_);

  save_ = new QPushButton(qtext(kSave), row);
  save_->setObjectName("saveButton");
  // Prominent, like a sheet's main button; Ctrl+S is the menu's.
  save_->setDefault(true);
  connect(save_, &QPushButton::clicked, this, [this] { model_.save(); });
  layout->addWidget(save_);
  return row;
}

QWidget* SkillDetail::buildFooter() {
  auto* footer = new QWidget(this);
  footer->setObjectName("detailFooter");
  auto* layout = new QHBoxLayout(footer);
  layout->setContentsMargins(kFooterSide, kFooterVertical, kFooterSide, kFooterVertical);
  layout->setSpacing(kFooterSpacing);
  dot_ = new Dot(footer);
  layout->addWidget(dot_, 0, Qt::AlignVCenter);
  auto label = [footer, layout](const char* name) {
    auto* made = new QLabel(footer);
    made->setObjectName(name);
    made->setFont(Style::font(Style::Text::caption));
    Style::setLabelColor(made, Style::Label::secondary);
    layout->addWidget(made, 0, Qt::AlignVCenter);
    return made;
  };
  status_ = label("footerStatus");
  result_ = label("footerResult");
  // A result longer than the room beside the counts (a restore naming the
  // name it brings back) wraps onto a second line rather than being cut.
  result_->setWordWrap(true);
  layout->setStretchFactor(result_, 1);
  result_->hide();
  // Takes the room only while no result shows: the result has it then.
  layout->addStretch(0);
  words_ = label("footerWords");
  markdown_ = label("footerMarkdown");
  markdown_->setText(qtext(kMarkdown));
  return footer;
}

bool SkillDetail::unsaved() const { return model_.draft() != model_.baseline(); }

std::optional<std::string> SkillDetail::unreadable() const {
  // A draft made before the text became unreadable stays the user's to see
  // and copy.
  if (unsaved()) return std::nullopt;
  const auto found = model_.presentations().find(skill_.id());
  return found == model_.presentations().end() ? std::nullopt : found->second.unreadable;
}

bool SkillDetail::textPending() const {
  const auto found = model_.presentations().find(skill_.id());
  return found != model_.presentations().end() && found->second.reading;
}

void SkillDetail::showTab(bool files) {
  filesTab_ = files;
  updateControls();
  updateContent();
}

void SkillDetail::openComparison() {
  auto* sheet = new CompareSkillCopiesView(skill_, otherCopies_, this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->open();
}

void SkillDetail::updateControls() {
  // A text that could not be read, or is still being read, offers no
  // editor: it would be empty.
  const bool unread = unreadable().has_value() || textPending();
  const bool editing = model_.editing() && !unread;
  if (modes_) {
    modes_->setVisible(!filesTab_);
    editMode_->setEnabled(!unread);
    // Why there is no editor is what the control is heard with.
    const QString why = unreadable() ? qtext(*unreadable()) : QString();
    for (QAbstractButton* mode : {readMode_, editMode_})
      if (mode->accessibleDescription() != why) mode->setAccessibleDescription(why);
    const QSignalBlocker quiet(editMode_);
    (editing ? editMode_ : readMode_)->setChecked(true);
  }
  if (editableCopy_) editableCopy_->setVisible(!filesTab_);
  if (previewToggle_) {
    previewToggle_->setVisible(!filesTab_ && editing);
    Symbols::setSymbol(previewToggle_, showPreview_ ? "rectangle.split.2x1.fill" : "rectangle.split.2x1");
    previewToggle_->setToolTip(qtext(showPreview_ ? kHidePreview : kShowPreview));
  }
  if (save_) {
    save_->setVisible(!filesTab_ && editing);
    // Pressed, it keeps the focus as it turns off for the saving.
    setEnabledKeepingFocus(save_, unsaved() && !model_.savingEditor());
  }
  const bool gone = model_.selectionGone() && model_.selection() == skill_.id();
  const QString notice = qtext(gone ? kGone : kChangedOnDisk);
  const bool noticed = model_.externallyChanged() || gone;
  // The skill going under a draft is no action of the person's: told as
  // it comes, wherever the focus is. A notice once told keeps its name in
  // step with what it shows.
  if (gone && !goneTold_) notifyOnceSettled(noticeText_, notice);
  else if (!noticeText_->accessibleName().isEmpty()) noticeText_->setAccessibleName(notice);
  goneTold_ = gone;
  noticeText_->setText(notice);
  notice_->setVisible(noticed);
  copyDraft_->setVisible(unsaved());
  // Copy Draft, the notice's one stop, is heard with it.
  describeAsTold(copyDraft_, noticed ? notice : QString());
}

void SkillDetail::updateContent() {
  if (filesTab_) {
    if (!files_) {
      files_ = new FilesView(model_, skill_, content_);
      content_->addWidget(files_);
    }
    content_->setCurrentWidget(files_);
    return;
  }
  const std::optional<std::string> unread = unreadable();
  if (unread) {
    const QString why = qtext(*unread);
    if (!notShown_ || notShown_->property("why").toString() != why) {
      if (notShown_) notShown_->deleteLater();
      notShown_ = new CenteredEmptyState(qtext(kNotShown), QStringLiteral("exclamationmark.triangle"), why, content_);
      notShown_->setObjectName("notShown");
      notShown_->setProperty("why", why);
      // Plain text, whatever characters the sentence holds.
      if (auto* said = notShown_->findChild<QLabel*>(QStringLiteral("description")))
        said->setTextFormat(Qt::PlainText);
      content_->addWidget(notShown_);
      content_->setCurrentWidget(notShown_);
      // Told as the skill is chosen, wherever the focus is: the page says
      // why it shows no text, and no control would.
      if (auto* said = notShown_->findChild<QLabel*>(QStringLiteral("description"))) notifyOnceSettled(said, why, true);
    }
    content_->setCurrentWidget(notShown_);
    return;
  }
  // A managed skill has no editor, whatever the model says; nor has a skill
  // whose text is still being read.
  if (model_.editing() && !skill_.managed && !textPending()) {
    if (!editorSplit_) {
      editorSplit_ = new QSplitter(Qt::Horizontal, content_);
      editorSplit_->setObjectName("editorSplit");
      editorSplit_->setChildrenCollapsible(false);
      editor_ = new MarkdownEditor(
          model_.draft(), model_.settings().editorSize, [this](std::string text) { model_.setDraft(std::move(text)); },
          editorSplit_);
      editor_->setMinimumWidth(kPaneMinimum);
      editor_->setFrameShape(QFrame::NoFrame);
      editorSplit_->addWidget(editor_);
      content_->addWidget(editorSplit_);
    } else {
      editor_->apply(model_.draft(), model_.settings().editorSize);
    }
    if (showPreview_) {
      if (!preview_) {
        preview_ = new MarkdownView(model_.draft(), skill_.folder(), true, editorSplit_);
        preview_->setObjectName("livePreview");
        preview_->setAccessibleName(qtext(kPreview));
        preview_->setMinimumWidth(kPaneMinimum);
        preview_->setFrameShape(QFrame::NoFrame);
        editorSplit_->addWidget(preview_);
      } else {
        preview_->setInputs(model_.draft(), skill_.folder(), true);
      }
    }
    if (preview_) preview_->setVisible(showPreview_);
    content_->setCurrentWidget(editorSplit_);
    return;
  }
  // Unsaved edits are what the user reads, without their front matter; else
  // the listed document, which has none.
  readerStrips_ = unsaved();
  if (readerStrips_) {
    reader_->setInputs(model_.draft(), skill_.folder(), true);
  } else {
    const auto& presentations = model_.presentations();
    const auto found = presentations.find(skill_.id());
    reader_->setInputs(found == presentations.end() ? std::string() : found->second.content, skill_.folder(), false);
  }
  content_->setCurrentWidget(reader_);
}

void SkillDetail::updateFooter() {
  const bool changed = unsaved();
  dot_->setVisible(changed);
  // Said while the save is out; once it lands, "Saved" is.
  const bool waiting =
      saveWaitLasted_ && model_.awaitingGuardSave() && model_.selection() == skill_.id() && changed;
  status_->setText(waiting   ? qtext(LibraryModel::savingSetsInputAside)
                   : changed ? qtext(kUnsaved)
                             : qtext(skill_.managed ? kManaged : kSaved));
  // "Unsaved changes" as an edit (or a restore) makes them, "Saved" as a
  // save lands: told as they come, wherever the focus is (the editor,
  // mostly). Each is told only by what made it: the text shown with a skill
  // as it opens is no news, nor what the selection's draft and baseline say
  // on the way to another skill (a new baseline, then its draft), nor the
  // "Saved" of a draft discarded, which wrote nothing.
  const QString shown = qtext(skill_.id()) + QLatin1Char('\n') + status_->text();
  const bool sameBaseline = baselineShown_ == model_.baseline();
  const bool saveLanded = !changed && saveOut_ && !sameBaseline;
  // The wait's end is no news while the draft stays unsaved: the banner
  // that ended it is told, or the save's "Saved".
  const bool waitEnded = statusShown_.endsWith(qtext(LibraryModel::savingSetsInputAside)) && changed && !waiting;
  const bool actionsStatus = toldNext_.has_value();
  if (!statusShown_.isNull() && statusShown_ != shown && model_.editing() && !waitEnded &&
      statusShown_.startsWith(qtext(skill_.id()) + QLatin1Char('\n')) && model_.selection() == skill_.id() &&
      (changed ? sameBaseline : saveLanded)) {
    if (saveLanded && model_.awaitingGuardSave())
      // The page goes as the save answered in "Save your changes?" lets
      // the move go on: told through the window's own line.
      tellInWindow(this, status_->text());
    else if (toldNext_)
      // The status the action told beside it leaves.
      toldNext_.reset();
    else if (saveLanded && saveOutcome_.running())
      saveOutcome_.finish(status_, status_->text());
    else
      // The page's status changed, by the person's edit or save: news even
      // when an earlier page (this skill's before it was built anew, or
      // another's) told the same words last. Once the window has settled:
      // told at the key itself, it meets the screen reader's echo of that
      // key, which may drop it.
      notifyOnceSettled(status_, status_->text(), true);
  }
  // A status that comes later (an edit, a save) makes the last action's
  // result old.
  if (!actionsStatus && !result_->isHidden() && !statusShown_.isNull() && statusShown_ != shown)
    actionOutcome_.finish(result_, QString());
  if (saveLanded || !model_.savingEditor()) saveOut_ = false;
  statusShown_ = shown;
  baselineShown_ = model_.baseline();
  std::int64_t words = 0;
  if (changed) {
    words = SkillPresentation::documentWords(model_.draft());
  } else {
    const auto found = model_.presentations().find(skill_.id());
    if (found != model_.presentations().end()) words = found->second.words;
  }
  words_->setText(QString::number(words) + qtext(words == 1 ? kWord : kWords));
  // No count for a text that was not read (yet): it would say "0 words".
  const bool unread = unreadable().has_value() || textPending();
  words_->setVisible(!unread);
  markdown_->setVisible(model_.editing() && !unread);
}

}  // namespace ruroz

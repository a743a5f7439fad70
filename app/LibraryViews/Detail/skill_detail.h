#pragma once
// The right-hand pane of the Skills place for the selected skill: the
// header, the Instructions/Files and Read/Edit controls, the changed-on-disk
// notice, the content (reader, editor with an optional live preview, or the
// skill's files) and the status footer. The place makes a new one whenever
// the selected skill changes; it holds only its own view state and sends
// every change through the model.
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Detail/skill_header.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_window_shell/action_outcome.h"

class QAbstractButton;
class QLabel;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace ruroz {

class CenteredEmptyState;
class LibraryModel;
class MarkdownEditor;
class MarkdownView;
class FilesView;

class SkillDetail : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kInstructions = "Instructions";
  static constexpr auto kFiles = "Files";
  static constexpr auto kRead = "Read";
  static constexpr auto kEdit = "Edit";
  static constexpr auto kSave = "Save";
  static constexpr auto kEditableCopy = "Make an Editable Copy\u2026";
  static constexpr auto kShowPreview = "Show the live preview";
  static constexpr auto kHidePreview = "Hide the live preview";
  static constexpr auto kTogglePreview = "Toggle Markdown preview";
  static constexpr auto kPreview = "Live preview";
  // The app has no Reload: the banner names the way that loads the new text.
  static constexpr auto kChangedOnDisk =
      "Changed on disk \u00b7 your draft is preserved. Copy it, then Refresh (Ctrl+R) and choose Discard Changes to "
      "load the new text.";
  // A draft whose skill the library no longer lists: it can't be saved
  // here, and Copy Draft takes it away.
  static constexpr auto kGone =
      "This skill is no longer in your library \u00b7 your draft is kept. Copy it to keep it; it can\u2019t be "
      "saved here.";
  static constexpr auto kCopyDraft = "Copy Draft";
  static constexpr auto kDraftCopied = "Copied your draft.";
  // The skill's folder moved outside: kMovedBefore + the new folder +
  // kMovedAfter, and kDraftGoes when a draft goes with it.
  static constexpr auto kMovedBefore = "This skill\u2019s folder moved to ";
  static constexpr auto kMovedAfter = ".";
  static constexpr auto kDraftGoes = " Your draft goes with it.";
  static constexpr auto kUnsaved = "Unsaved changes";
  static constexpr auto kManaged = "Managed skill \u00b7 read only";
  static constexpr auto kSaved = "Saved";
  static constexpr auto kWords = " words";
  static constexpr auto kWord = " word";
  static constexpr auto kMarkdown = "\u00b7 Markdown";
  static constexpr auto kNotShown = "SKILL.md Not Shown";

  SkillDetail(LibraryModel& model, Skill skill, SkillHeader::SharingSection sharing = {}, QWidget* parent = nullptr);

  // The model's other skills with the same name (case-insensitive, in the
  // user's locale) and another SKILL.md, in the model's order.
  static std::vector<Skill> otherCopies(const LibraryModel& model, const Skill& skill);

  // The reader shown outside the editor, and the live preview beside it
  // (none until first shown).
  MarkdownView* reader() const { return reader_; }
  MarkdownView* preview() const { return preview_; }
  // Whether the reader was last asked to strip the front matter.
  bool readerStrips() const { return readerStrips_; }
  MarkdownEditor* editor() const { return editor_; }
  FilesView* files() const { return files_; }

 private:
  QWidget* buildControls();
  QWidget* buildFooter();
  void buildHeader();
  void showTab(bool files);
  void openComparison();
  // The skill's folder moved outside: the page takes the skill's new place
  // as its own, keeping the editor, its draft and the focus, and says so.
  void follow(const Skill& to);
  // Re-read from the model whenever what it shows may have changed.
  void updateControls();
  void updateContent();
  void updateFooter();
  bool unsaved() const;
  // Why the skill's text is neither shown nor editable: the listing could
  // not read it and there is no draft of the user's to show instead.
  std::optional<std::string> unreadable() const;
  // Whether the skill is shown before its text came in.
  bool textPending() const;

  LibraryModel& model_;
  Skill skill_;
  SkillHeader::SharingSection sharing_;
  std::vector<Skill> otherCopies_;
  bool filesTab_ = false;
  bool showPreview_ = false;
  bool readerStrips_ = false;

  QVBoxLayout* column_ = nullptr;
  QWidget* header_ = nullptr;
  QAbstractButton* instructionsTab_ = nullptr;
  QAbstractButton* filesTabButton_ = nullptr;
  QWidget* modes_ = nullptr;
  QAbstractButton* readMode_ = nullptr;
  QAbstractButton* editMode_ = nullptr;
  QPushButton* editableCopy_ = nullptr;
  QToolButton* previewToggle_ = nullptr;
  QPushButton* save_ = nullptr;
  QWidget* notice_ = nullptr;
  QLabel* noticeText_ = nullptr;
  QPushButton* copyDraft_ = nullptr;
  QStackedWidget* content_ = nullptr;
  MarkdownView* reader_ = nullptr;
  CenteredEmptyState* notShown_ = nullptr;
  QSplitter* editorSplit_ = nullptr;
  MarkdownEditor* editor_ = nullptr;
  MarkdownView* preview_ = nullptr;
  FilesView* files_ = nullptr;
  QWidget* dot_ = nullptr;
  QLabel* status_ = nullptr;
  // The skill's id and the status line's text as last shown; none before
  // the first.
  QString statusShown_;
  // What an action done in place said (LibraryModel::toldForSkill), until
  // the status it leaves (a restore's "Unsaved changes") is shown: that
  // status is the page's state, shown beside the result and not told.
  std::optional<QString> toldNext_;
  // The result of the last action done in place, beside the status.
  QLabel* result_ = nullptr;
  // How an action done in place ends (Copy File Path, a restore from the
  // history): its result told alone, once, the focus kept where it is.
  ActionOutcome actionOutcome_{this};
  // How a save of this skill ends (Save, Ctrl+S from wherever the focus is
  // on the page): "Saved" told once it lands, the focus kept; a refusal is
  // the window's error line's to tell.
  ActionOutcome saveOutcome_{this};
  // The baseline as the footer last showed it, and whether a save of this
  // skill was sent whose landing is still to be told.
  std::string baselineShown_;
  bool saveOut_ = false;
  // The guard's wait for its save ("Save your changes?") is shown once it
  // has lasted a moment: a save that answers at once says only "Saved".
  QTimer* saveWaitShown_ = nullptr;
  bool saveWaitLasted_ = false;
  QLabel* words_ = nullptr;
  QLabel* markdown_ = nullptr;
};

}  // namespace ruroz

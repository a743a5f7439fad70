#pragma once
// The sheet that edits one supporting file of a skill as plain text. The file
// is read straight from disk (at most 2,000,000 bytes, strict UTF-8, never
// through a link that leaves the skill's folder) and written back through the
// host against the digest of the text that was loaded. A managed skill's
// files are shown read only. While the draft differs from what was loaded or
// last saved, the model's `auxiliaryDirty` is set and only the sheet's own
// buttons can close it.
#include <QDialog>
#include <QString>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ruroz_app_core/app_records.h"
#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_window_shell/action_outcome.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace ruroz {

class EngineClient;
class LibraryModel;

class SupportingFileEditor : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 850;
  static constexpr int kHeight = 620;
  // Files of this many bytes or more are never loaded.
  static constexpr std::size_t kSizeLimit = 2'000'000;

  static constexpr std::string_view kOutsideLink =
      "This link points outside the skill. Use the file manager to inspect it.";
  static constexpr std::string_view kTooLarge = "This file is larger than 2 MB. Use an external editor.";
  // Built around the file's name: kCouldNotOpen + name + kNotUtf8 (or
  // kOpenFailed + the system's reason + ".").
  static constexpr std::string_view kCouldNotOpen = "The file \u201c";
  static constexpr std::string_view kNotUtf8 = "\u201d couldn\u2019t be opened using text encoding Unicode (UTF-8).";
  static constexpr std::string_view kOpenFailed = "\u201d couldn\u2019t be opened: ";
  static constexpr std::string_view kUnsaved = "Unsaved changes";
  // A save's result, on its own line above the buttons until the next edit.
  static constexpr std::string_view kSaved = "Saved.";
  static constexpr std::string_view kManaged = "Managed file \u00b7 read only";
  static constexpr std::string_view kBackedUp = "Previous contents are backed up when you save";
  static constexpr std::string_view kDiscardAndClose = "Discard & Close";
  static constexpr std::string_view kDone = "Done";
  static constexpr std::string_view kSave = "Save";
  static constexpr std::string_view kDiscardQuestion = "Discard changes to this file?";
  static constexpr std::string_view kKeepEditing = "Keep Editing";
  static constexpr std::string_view kDiscard = "Discard";

  // The file's text as read from disk: its exact bytes and their decoding.
  struct Contents {
    std::string bytes;
    QString text;
  };

  SupportingFileEditor(LibraryModel& model, SupportingFile file, QWidget* parent = nullptr);
  ~SupportingFileEditor() override;

  // Reads `file`, which must lie inside `folder` once the links of both are
  // resolved; the failure's text otherwise. Blocks; one bounded read.
  static std::expected<Contents, std::string> load(const std::filesystem::path& file,
                                                   const std::filesystem::path& folder);
  // The file's path inside the folder, both with their links resolved; none
  // when the file does not lie inside the folder.
  static std::optional<std::string> relativePath(const std::filesystem::path& file,
                                                 const std::filesystem::path& folder);

  bool isLoaded() const { return loaded_; }
  bool isDirty() const;

  // While the draft is unsaved, neither Escape nor the window's close button
  // dismisses the sheet: only its own buttons do.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  tasks::Task<void> runLoad(std::filesystem::path file, std::filesystem::path folder);
  tasks::Task<void> runSave(EngineClient* client, HostLibrary::Record record, std::string path, QString text,
                            std::string expectedRevision);
  void setBaseline(Contents contents);
  void textEdited();
  // The close button: asks before an unsaved draft is dropped.
  void closeSheet();
  // `control`: where the person asked for it (Save, or the text for
  // Ctrl+S), which keeps the focus.
  void save(QWidget* control);
  // Shows the state and keeps the model's `auxiliaryDirty` equal to the
  // dirtiness when it changes.
  void showState();
  void showError(const std::string& text);
  QString editorText() const;

  LibraryModel& model_;
  SupportingFile file_;
  QString draft_;
  QString baseline_;
  QString canonicalBaseline_;  // NFC
  std::string baselineBytes_;
  bool loaded_ = false;
  bool loading_ = false;
  // The text came with CR LF line ends, which the editor's document keeps as
  // plain line breaks: they are written back as they came.
  bool crlf_ = false;
  // Set while the editor is given a text, so that it is not read back as typed.
  bool applying_ = false;
  // A save is with the host: one at a time, since each is checked against
  // the text the one before it saved.
  bool saving_ = false;
  bool dirtyShown_ = false;
  bool holdsModelDirty_ = false;

  QLabel* error_;
  QLabel* saved_;
  QLabel* status_;
  QPlainTextEdit* editor_;
  QPushButton* close_;
  QPushButton* save_;
  // Save's work: the refusal on the error line, "Saved." on its own, the
  // focus kept where the save was asked for.
  ActionOutcome outcome_{this};

  // Last, so that a late load or save finds nothing to resume.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz

#pragma once
// The sheet in which one changed text file of a source update is merged
// three ways: the conflicting sections listed with a choice of side each,
// the combined result in an editable Markdown editor, and the result handed
// back as UTF-8 bytes. Writes nothing itself; closed only by its two buttons.
#include <QDialog>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ruroz_skill_core/text_merge.h"
#include "ruroz_skill_core/update_review.h"
#include "ruroz_window_shell/action_outcome.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace ruroz {

class MarkdownEditor;

class MergeEditor : public QDialog {
  Q_OBJECT

 public:
  // Receives the merged bytes, once, right before the sheet closes.
  using Accept = std::function<void(std::string bytes)>;

  static constexpr int kWidth = 1040;
  static constexpr int kHeight = 700;

  // Object names: the conflict blocks "conflict.<id>", each with the buttons
  // "keepMine", "useUpstream" and "both"; "mergedText" (the editor),
  // "manuallyResolved" (the check box), "unresolvedCount", "cancel" and
  // "useMerged".
  // Inside a block also "conflictHeader", "baseText", "localText" and
  // "upstreamText"; "noConflicts" is the label shown when nothing conflicts.
  MergeEditor(FileChange change, Accept accept, QWidget* parent = nullptr);

  const std::vector<MergeChunk>& chunks() const { return chunks_; }
  const std::string& text() const { return text_; }
  // Conflicting sections without a choice.
  int unresolved() const;

  // The three texts a merge starts from: the baseline only when present and
  // valid UTF-8; a side that is absent or not valid UTF-8 is empty.
  static std::vector<MergeChunk> prepare(const FileChange& change);

  // Does nothing: only the sheet's own buttons close it.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* conflictBlock(const MergeChunk& chunk);
  // Sets the section's chosen text and rebuilds the result.
  void choose(int id, std::string chosen);
  // The result from the choices, each undecided section giving its suggested
  // text; replaces the editor's text and its undo history.
  void rebuild();
  void refreshState();
  void useMerged();

  FileChange change_;
  Accept accept_;
  std::vector<MergeChunk> chunks_;
  std::map<int, std::string> selections_;
  std::string text_;
  bool manuallyReviewed_ = false;
  bool accepted_ = false;
  MarkdownEditor* editor_ = nullptr;
  std::map<int, QLabel*> headers_;
  QCheckBox* manuallyResolved_ = nullptr;
  QLabel* count_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* useMerged_ = nullptr;
  // How a section's choice ends: the section's new state told once, on its
  // header, the focus kept on the choice pressed.
  ActionOutcome outcome_{this};
};

}  // namespace ruroz

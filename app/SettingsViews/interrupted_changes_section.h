#pragma once
// The Library Setup page's section of interrupted changes: shown while the
// host keeps a library change it stopped in the middle of (or an install it
// left unfinished), or after a recovery, with what was interrupted and every
// path it touched, and the host's own recovery. "Undo Interrupted Changes…"
// asks first, then undoes them all; when an undo stops at a path that
// changed since, "Keep What’s There Now…" asks, then moves what is there
// into the change's kept folder, after which undoing goes on. The library is
// read again after each recovery.
//
// Object names: "interruptedChanges" (the section), "interruptedTitle",
// "interruptedDescription", "interruptedList" (a list view of each change's
// title followed by its paths), "undoInterrupted", "keepCurrent",
// "undoing", "recoveryError", "recoveryResult".
#include <QWidget>

#include "ruroz_app_core/library_recovery.h"
#include "ruroz_window_shell/action_outcome.h"

class QLabel;
class QListView;
class QPushButton;
class QStandardItemModel;

namespace ruroz {

class EngineClient;
class LibraryModel;

class InterruptedChangesSection : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kTitle = "Interrupted changes";
  static constexpr auto kDescription =
      "Zevaved stopped in the middle of these library changes, so the library takes no other change until they are "
      "undone. Undoing puts back what each change touched, as it was before the change began.";
  // Told as changes come to wait.
  static constexpr auto kTold =
      "Interrupted changes: Zevaved stopped in the middle of a library change. Undo Interrupted Changes\u2026, on "
      "this page, puts back what it touched.";
  static constexpr auto kUndo = "Undo Interrupted Changes\u2026";
  static constexpr auto kKeep = "Keep What\u2019s There Now\u2026";
  static constexpr auto kUndoing = "Undoing\u2026";
  static constexpr auto kUndoQuestion = "Undo the interrupted changes?";
  static constexpr auto kUndoDetailBefore = "Zevaved puts back what ";
  static constexpr auto kUndoDetailAfter =
      " touched, as it was before. Anything there that changed since is not overwritten: undoing stops at it and "
      "asks you.";
  static constexpr auto kUndoConfirm = "Undo Changes";
  static constexpr auto kKeepQuestion = "Keep what\u2019s there now?";
  static constexpr auto kKeepDetailBefore = "Zevaved moves what is at ";
  static constexpr auto kKeepDetailAfter =
      " into the interrupted change\u2019s kept folder, so that undoing can put back what was there before. Nothing "
      "is deleted.";
  static constexpr auto kKeepConfirm = "Keep a Copy";
  static constexpr auto kCancel = "Cancel";
  static constexpr auto kInstallInto = "Install into ";

  InterruptedChangesSection(LibraryModel& model, EngineClient& client, QWidget* parent = nullptr);

  LibraryRecovery& recovery() { return recovery_; }
  // Reads what is unfinished again.
  void check() { recovery_.check(); }

 private:
  // Asks, then undoes; asks, then keeps.
  void confirmUndo();
  void confirmKeep();
  void render();

  LibraryModel& model_;
  LibraryRecovery recovery_;
  // The changes the list shows, to rebuild it only when they change.
  std::optional<HostRecovery> listed_;
  QLabel* description_ = nullptr;
  QStandardItemModel* items_ = nullptr;
  QListView* list_ = nullptr;
  QWidget* undoing_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* result_ = nullptr;
  QPushButton* undo_ = nullptr;
  QPushButton* keep_ = nullptr;
  // How Undo and Keep end: the result or the cause it stopped at told once
  // on its line, the focus kept on the button pressed.
  ActionOutcome outcome_{this};
  // The error and result lines' texts as last shown, after the answer told
  // them: a check that finds them again does not tell them again.
  QString answeredError_;
  QString answeredResult_;
  // Whether the action under way is Undo (else Keep).
  bool undoAsked_ = false;
};

}  // namespace ruroz

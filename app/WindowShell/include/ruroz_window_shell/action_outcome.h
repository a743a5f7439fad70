#pragma once
// The one way a person's action ends, for every work button of every place.
//
//   outcome_.begin(button);              // pressed: the work starts
//   ...                                   // the host or the service answers
//   outcome_.finish(line, text);         // it did what was asked
//   outcome_.refuse(line, text);         // it did not; `text` names the cause
//
// begin() turns the control off without taking the focus from it (Qt would
// hand it round the window, and a screen reader would follow), and notes
// where it stands. finish() and refuse() are the only calls that show an
// action's result: they put `text` on the place's result line and tell it
// once, as a notification, when the window has settled (the page built anew
// with the answer comes first, so that nothing pushes the result out of a
// screen reader's queue); they turn the control on again and give the focus
// back to it, or, when the answer took it away (hidden, or its part built
// anew), to the control of its name in its place, else to its nearest
// neighbour that still shows, never round the window. A person who moved on
// meanwhile (pressed a key or clicked in the window) keeps the focus where
// they took it.
//
// A view drawn anew from its state may call finish() with each drawing: the
// answer to a begin() is told even when it says what the last one said; a
// result shown again without a begin() is told only when its text is new.
// An empty text hides the line (the result no longer holds).
//
// Which to use:
// - a work button, a menu item's work, a key's work: ActionOutcome;
// - a line that tells a change no action of the person's made (the service
//   going offline, a banner): notifyAsItChanges / notifyOnceSettled
//   (telling.h), with no focus to keep;
// - a part built afresh, a control about to go, a dialog's closing, without
//   a result to tell: focus_keeping.h.
#include <QPointer>
#include <initializer_list>
#include <vector>
#include <QString>
#include <QStringList>

class QWidget;

namespace ruroz {

class ActionOutcome {
 public:
  // `place`: the part of the window the action belongs to, which holds its
  // control and its result line, also when they are made anew meanwhile.
  explicit ActionOutcome(QWidget* place);
  ~ActionOutcome();
  ActionOutcome(const ActionOutcome&) = delete;
  ActionOutcome& operator=(const ActionOutcome&) = delete;

  // Whether the control stays usable while the work runs: a button is
  // turned off (pressed again it would start the work twice); a list, a
  // field or a box the person goes on using stays on.
  enum class WhileWorking { off, on };

  // The person acted on `control` (a button, a menu's button, a list, a
  // key's control): the work starts. The control is turned off keeping the
  // focus, unless it stays `on`.
  void begin(QWidget* control, WhileWorking whileWorking = WhileWorking::off);
  // Where the focus goes once the answer has taken the control away (a
  // form that gives way to another): `successor`, when it shows then, in
  // place of the nearest neighbour. For the action begun last; begin()
  // forgets it.
  void handOnTo(QWidget* successor);
  // The same with more than one: the first that shows then (the control
  // that takes the place on success, else the one to go on from).
  void handOnTo(std::initializer_list<QWidget*> successors);
  // The answer: the work did what was asked (or was queued: say so).
  // `line`: the place's result line, a label or a row that holds one (a
  // symbol beside it); the text goes on the label, the row is what is shown
  // and told.
  void finish(QWidget* line, const QString& text);
  // The answer: the host or the service refused; `text` names the cause,
  // and is also what the control is heard with until the next begin().
  void refuse(QWidget* line, const QString& text);
  // The answer came with nothing to show (a sheet that closes on success,
  // a page that shows the result as itself): the control is turned on and
  // the focus kept, and nothing is told. `why` says why nothing is told
  // when the person hears no other change either (no sheet opened or
  // closed, no page shown, the focus where it was): a window test's press
  // that ends so without a why fails as telling nothing.
  void settle(const QString& why = {});
  // What a view drawn anew from its state says `control` waits for (the
  // box to tick first), or nothing: set, unless the control is heard with a
  // refusal's cause, which stands until the next begin().
  void describe(QWidget* control, const QString& description);

  // Whether a begin() awaits its answer.
  bool running() const { return running_; }

 private:
  void end(QWidget* line, const QString& text, bool refused);
  // The control on again and the focus on it, or where it stood.
  void restore();

  QPointer<QWidget> place_;
  QPointer<QWidget> control_;
  QString controlName_;
  // The object names of the Tab stops around the control as it began,
  // nearest first, after it before those before it.
  QStringList neighbours_;
  QPointer<QWidget> successor_;
  std::vector<QPointer<QWidget>> laterSuccessors_;
  // The refusal the control is heard with, until the next begin().
  QString refusal_;
  bool turnedOff_ = false;
  bool running_ = false;
  // A key or click of the person's since begin(), elsewhere than the control.
  QPointer<QObject> movedOn_;
};

}  // namespace ruroz

#pragma once
// The check every press of a window test's harness gets without being
// asked: once the app has settled after it, the focus is on a control a
// screen reader names, that shows, in the place where the person acted:
// never on the window, an unnamed filler or a scroll area, nor in the
// sidebar or the toolbar when the press was made elsewhere; a sheet or
// dialog the press opened is the place, the focus on one of its Tab stops;
// a sheet the press closed leaves the focus where it was opened from, or on
// what its work made there. And what the press made the app tell was told
// once: no text told twice, no line telling twice, and an action ended by
// ActionOutcome with a result tells that result and nothing besides. A
// press that does work tells something: a result, a line told, a sheet or
// menu opened or closed, a page shown, or the focus heard otherwise (moved,
// renamed, ticked); one that ends with none of these fails, unless its
// action's settle() or the test says why. A press that does work (its
// button's action ran, or an ActionOutcome began) and is heard only by the
// focus moving to another control fails too, unless the test names why
// the move is its result (a button whose job is to move the focus). A
// press that leaves the focus where it was is not judged for the focus. A failure fails the running
// test at the press's line, with the press, where the focus is and what
// was told how often.
//
// The press is judged when the app has settled: every action it began
// answered, no line waiting to be told, and nothing told, begun or focused
// for a moment. The test's next press (or its end) waits for that, a
// bounded while; a press whose action is still running then, or whose
// result still waits to be told, fails as never answered, and so does one
// the test's own key or click (not the harness's) comes upon before then.
// After it is judged the check goes on listening for a few seconds, while
// the test goes on: the same text told again by the same line, with no
// later press being judged, fails the press that told it first, at the next
// press or the test's end. A press that has told nothing yet is given a
// longer quiet (work begun without an ActionOutcome tells later); one that
// opened a sheet still open hands its running actions to the presses made
// in the sheet.
#include <QElapsedTimer>
#include <QKeySequence>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <source_location>
#include <vector>

#include "ruroz_window_shell/outcome_watch.h"

namespace ruroz_test {

class PressCheck final : public QObject, public ruroz::OutcomeWatch {
 public:
  // What a press is checked for: a press that does something (a click, a
  // command, Return) for the focus and what was told; one that moves the
  // focus (Tab, an arrow) for the focus alone; typing for nothing.
  enum class Kind { full, focusOnly, none };
  // What a test leaves unchecked at one press, saying why.
  enum class Unchecked { focus, telling, both };

  // How a failure is reported: the message, at the file and line of the
  // press (QTest::qFail, failing the running test, unless told otherwise).
  using Failure = std::function<void(const QString& message, const char* file, int line)>;
  struct Timing {
    // How long the next press or the test's end waits for a press's answers.
    int answerMilliseconds = 20000;
    // How long after a press is judged a repeat of what it told is listened for.
    int listenMilliseconds = 3000;
  };

  PressCheck();
  PressCheck(Failure fail, Timing timing);
  ~PressCheck() override;
  PressCheck(const PressCheck&) = delete;
  PressCheck& operator=(const PressCheck&) = delete;

  // One press, from before it is made until its call returns: `what` names
  // it for a failure, `acting` is what the person acts on (null: whatever
  // has the focus); `anywhere`: a command or a shortcut, which reaches a
  // control anywhere in its window (Ctrl+F the search field).
  class Pressing {
   public:
    Pressing(PressCheck& check, QString what, QWidget* acting, Kind kind, std::source_location where,
             bool anywhere = false);
    ~Pressing();
    Pressing(const Pressing&) = delete;
    Pressing& operator=(const Pressing&) = delete;

   private:
    PressCheck& check_;
    // Made while another press is being made (an alert it asked answered
    // by a key): part of that press.
    bool within_ = false;
  };

  // What the app's place is (its page, the project, the filter) as text: a
  // press that changes it shows another page.
  void watchPlaceWith(std::function<QString()> place) { place_ = std::move(place); }
  // The next press is not checked for `what`; `why` must say why.
  void leaveNextUnchecked(Unchecked what, const QString& why);
  // The next press does work that is heard as the focus moving alone, and
  // rightly: `why` says why that move is its result.
  void nextIsHeardByTheFocus(const QString& why);
  // The press waiting to be judged is judged once its actions are answered
  // and nothing waits to be told, waiting for that a bounded while; one
  // still running then fails as never answered. Repeats heard since an
  // earlier press was judged fail that press.
  void conclude();
  // At the test's end: the press waiting is concluded, the listening after
  // the last one is waited out, and how many presses were judged and which
  // were left unchecked (and why) is printed; the counts start again.
  void finish();
  // Concludes, then waits a while for the lines that wait to be told
  // without a press (a dialog active again tells its field) to be told.
  void awaitTellings();
  // How the keys of a sequence are checked: Tab, the arrows and the like
  // move the focus; plain letters type; anything else does something.
  static Kind kindOfKeys(const QKeySequence& keys);
  // Whether the keys are a shortcut: with Ctrl, Alt or Meta.
  static bool shortcutKeys(const QKeySequence& keys);

  // ruroz::OutcomeWatch
  void begun(const ruroz::ActionOutcome* outcome, QWidget* control) override;
  void answered(const ruroz::ActionOutcome* outcome, const QString& text) override;
  void settled(const ruroz::ActionOutcome* outcome, const QString& why) override;
  void waiting(QWidget* line, bool waits) override;
  void told(QWidget* line, const QString& text) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Telling {
    QPointer<QWidget> line;
    QString lineName;
    QString text;
    bool shown = false;
  };
  struct Answer {
    QString controlName;
    QString text;
  };
  // What a screen reader says of the control that has the focus.
  struct Heard {
    QPointer<QWidget> widget;
    QString name;
    QString value;
    bool checked = false;
    bool expanded = false;
    // A list's current row.
    QPersistentModelIndex row;
    bool operator==(const Heard& other) const {
      return widget == other.widget && name == other.name && value == other.value && checked == other.checked &&
             expanded == other.expanded && row == other.row;
    }
  };
  // A stack's page, to know a press that shows another.
  struct Page {
    QPointer<QWidget> stack;
    QPointer<QWidget> current;
  };
  struct Press {
    int number = 0;
    QString what;
    Kind kind = Kind::full;
    bool checkFocus = true;
    bool checkTelling = true;
    std::source_location where;
    QPointer<QWidget> acting;
    QString actingName;
    // What it is described as: made anew in its place and described
    // otherwise, it is heard so as the focus comes to the new one.
    QString actingDescription;
    QString actingRegion;
    QPointer<QWidget> actingWindow;
    // The same, kept to know it by once it is gone (a popover deleted as
    // it closes).
    const QWidget* actingWindowAddress = nullptr;
    // A command or a shortcut, which reaches a control anywhere in the window.
    bool anywhere = false;
    std::vector<QPointer<QWidget>> windowsBefore;
    // Where the focus was: a press that leaves it there threw it nowhere.
    QPointer<QWidget> focusBefore;
    Heard focusHeard;
    Heard actingHeard;
    std::vector<Page> pages;
    QPointer<QWidget> activeBefore;
    QString placeBefore;
    // A change a person hears was seen since it was made; and one other
    // than the focus moving to another control.
    bool changed = false;
    bool changedOtherwise = false;
    // Its work ran: its button's action, or an ActionOutcome begun.
    bool worked = false;
    // Why the focus moving alone is its result, as the test named it.
    QString heardByTheFocusWhy;
    std::set<const ruroz::ActionOutcome*> running;
    // Begun by an earlier press that opened a sheet, which may answer them
    // here; not waited for.
    std::set<const ruroz::ActionOutcome*> carried;
    // Why its actions that settled tell nothing, as they said; and whether
    // one settled saying nothing of why.
    QStringList silentWhys;
    bool settledWithoutWhy = false;
    std::vector<Answer> answers;
    std::vector<Telling> tellings;
    std::vector<QPointer<QWidget>> waitingLines;
    QElapsedTimer sinceChange;
  };

  // A press judged, listened to for a repeat of what it told.
  struct Listening {
    int number = 0;
    QString what;
    std::source_location where;
    std::vector<Telling> heard;
    QElapsedTimer since;
  };

  void start(QString what, QWidget* acting, Kind kind, std::source_location where, bool anywhere);
  void made();
  void poll();
  bool answeredAll() const;
  void judge();
  QString focusProblem(const Press& press) const;
  QStringList tellingProblems(const Press& press) const;
  // Whether a person hears a change since the press: a window opened,
  // closed or made active, another page, the focus heard otherwise.
  bool changeHeard(const Press& press) const;
  // The same, told apart: nothing, the focus moved to another control and
  // nothing else, or a change besides.
  enum class Change { none, focusMoved, other };
  Change heardChange(const Press& press) const;
  // Why a press that did work was heard only by the focus moving; empty
  // when it was heard otherwise, or the test named why.
  QString focusAloneProblem(const Press& press) const;
  void noteChange();
  // Why the press told nothing a person hears; empty when it told something.
  QString silenceProblem(const Press& press) const;
  bool silentSoFar() const;
  // The press waiting fails as never answered; `when` says at what.
  void failUnanswered(const QString& when);
  void reportRepeats();
  // Whether the press opened a sheet, dialog or menu that still shows.
  bool leftOpen(const Press& press) const;
  // Judges the press waiting, its running actions handed to the next press,
  // made in the sheet it opened.
  void judgeCarrying();
  void passOnCarried();
  void fail(const QString& message, const std::source_location& where);
  void changed();
  // Keeps the sheets and dialogs the press opened, with its control.
  void noteOpened(const Press& press);

  QTimer poll_;
  std::optional<Press> pending_;
  int presses_ = 0;
  bool pressing_ = false;
  std::optional<Unchecked> nextUnchecked_;
  QString nextUncheckedWhy_;
  QString nextHeardByTheFocusWhy_;
  // The presses whose focus move is their result, each with why.
  QStringList heardByTheFocus_;
  // The acting button's click, noted as its press's work.
  QMetaObject::Connection clicked_;
  // Since the counts last started: the presses judged, and those left
  // unchecked, each with why.
  int judged_ = 0;
  QStringList unchecked_;
  bool concluding_ = false;
  // Actions begun by a press that opened a sheet, answered in it.
  std::set<const ruroz::ActionOutcome*> carried_;
  std::vector<Listening> listening_;
  // Repeats heard, each failing its press at the next press or the end.
  struct Repeat {
    QString message;
    std::source_location where;
  };
  std::vector<Repeat> repeats_;
  Failure fail_;
  std::function<QString()> place_;
  Timing timing_;
  // Lines that began waiting to be told while no press was being judged.
  std::vector<QPointer<QWidget>> waitingBefore_;
  // The sheets and dialogs presses opened, with the control each was
  // opened from, to which the focus returns as it closes.
  struct Opened {
    QPointer<QWidget> window;
    const QWidget* address = nullptr;
    QPointer<QWidget> opener;
    QPointer<QWidget> openerWindow;
    QString openerRegion;
    // Where the focus was as the press that opened it was made: a click
    // that takes no focus opened it from there.
    QPointer<QWidget> focusBefore;
  };
  std::vector<Opened> opened_;
  ruroz::OutcomeWatch* previousWatch_ = nullptr;
};

}  // namespace ruroz_test

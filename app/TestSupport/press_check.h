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
// press that leaves the focus where it was is not judged for the focus. A
// failure fails the running test at the press's line, with the press, where
// the focus is and what was told how often.
//
// The press is judged when the app has settled: every action it began
// answered, no line waiting to be told, and nothing told, begun or focused
// for a moment. A press followed by the test's next one (or its own key or
// click, or its end) before that is judged then if its actions have all been
// answered and nothing waits to be told, and otherwise not at all: the test
// moved on during the work, as a person may.
#include <QElapsedTimer>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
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

  PressCheck();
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
  };

  // The next press is not checked for `what`; `why` must say why.
  void leaveNextUnchecked(Unchecked what, const QString& why);
  // The press waiting to be judged is judged now if it can be, else let go.
  void conclude();
  // How the keys of a sequence are checked: Tab, the arrows and the like
  // move the focus; plain letters type; anything else does something.
  static Kind kindOfKeys(const QKeySequence& keys);
  // Whether the keys are a shortcut: with Ctrl, Alt or Meta.
  static bool shortcutKeys(const QKeySequence& keys);

  // ruroz::OutcomeWatch
  void begun(const ruroz::ActionOutcome* outcome, QWidget* control) override;
  void answered(const ruroz::ActionOutcome* outcome, const QString& text) override;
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
  struct Press {
    int number = 0;
    QString what;
    Kind kind = Kind::full;
    bool checkFocus = true;
    bool checkTelling = true;
    std::source_location where;
    QPointer<QWidget> acting;
    QString actingName;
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
    std::set<const ruroz::ActionOutcome*> running;
    std::vector<Answer> answers;
    std::vector<Telling> tellings;
    std::vector<QPointer<QWidget>> waitingLines;
    QElapsedTimer sinceChange;
  };

  void start(QString what, QWidget* acting, Kind kind, std::source_location where, bool anywhere);
  void made();
  void poll();
  bool answeredAll() const;
  void judge();
  QString focusProblem(const Press& press) const;
  QStringList tellingProblems(const Press& press) const;
  void changed();
  // Keeps the sheets and dialogs the press opened, with its control.
  void noteOpened(const Press& press);

  QTimer poll_;
  std::optional<Press> pending_;
  int presses_ = 0;
  bool pressing_ = false;
  std::optional<Unchecked> nextUnchecked_;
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
  };
  std::vector<Opened> opened_;
  ruroz::OutcomeWatch* previousWatch_ = nullptr;
};

}  // namespace ruroz_test

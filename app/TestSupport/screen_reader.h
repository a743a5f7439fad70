#pragma once
// Debian's screen reader, orca, listening to the app of a window test, as it
// listens for a person: on the test's X display, with a private home, runtime
// folder and D-Bus session whose accessibility bus is switched on as a
// desktop with a screen reader has it, speech going through speech-dispatcher
// to libao's null output (no sound card needed), and orca's debug log written
// line by line (scripts/hear/orca-launcher.py, which scripts/hear-app.sh
// starts too). What orca spoke is read from that log's "SPEECH OUTPUT" lines.
//
// Qt's accessibility bridge joins the session bus the process meets first and
// stays with it; so one screen reader serves a whole test class: start it in
// initTestCase(), before any harness sets a session bus of its own, and stop
// it in cleanupTestCase(). The apps the tests make and delete meanwhile come
// and go under it, as programs do under a person's screen reader.
//
// A Walk plays keys through the X server, as a keyboard does, so that orca's
// own key handling sees them; after each step it waits for orca to fall
// silent (never a fixed time) and checks what orca spoke. The app shows its
// alerts with a blocking exec(), under which a test's own code on the GUI
// thread would wait for ever: a walk runs on a thread of its own (walkAside)
// while the GUI thread runs the app's event loop, and reaches the app's
// objects through onMain().
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class QProcess;
class QTemporaryDir;

namespace ruroz_test {

class ScreenReader {
 public:
  using Milliseconds = std::chrono::milliseconds;

  ScreenReader();
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  // Starts the session bus, orca (which starts speech-dispatcher) and Qt's
  // bridge on this process's X display; orca's own logs go into `logs`.
  // Empty once orca listens, else what did not come up.
  QString start(const std::filesystem::path& logs);
  // Stops everything start() started, orca first; idempotent.
  void stop();
  bool running() const;

  // Waits until orca has spoken nothing new for `quiet`, or until `most`
  // ran out; true when it fell silent. `until`, when given, must hold too
  // before the quiet counts (the speech a step expects, say).
  bool settle(Milliseconds quiet, Milliseconds most, const std::function<bool()>& until = {});
  // What an entry of orca's speech is, as orca's log shows it by the event
  // orca was presenting: its echo of a key; a told line (a notification, an
  // alert and its text); the object the focus came to (its name, role,
  // state, text and description); the context orca reads before that object
  // (the panels and pages around it, their descriptions and labels); a
  // window that became active (its name and description); or anything else
  // (a text's change, a selection, a name changed).
  enum class Said { echo, told, focus, context, window, other };
  struct Entry {
    QString text;
    Said kind = Said::other;
  };
  static QString kindName(Said kind);

  // What orca spoke since the last call (or the start), one entry as orca
  // logged it, without its voice settings.
  QList<Entry> takeSpoken();
  // What orca spoke since the last takeSpoken() without taking it.
  QList<Entry> peekSpoken();
  // How many times orca's speech generator failed so far (a traceback
  // through it in orca's log): orca then says less than the app gave it,
  // as when an object it asks about went while it spoke.
  qsizetype speechFailures();

 private:
  // Reads the log's lines that came since the last read.
  void readLog();

  std::unique_ptr<QTemporaryDir> run_;
  std::unique_ptr<QProcess> bus_;
  std::unique_ptr<QProcess> orca_;
  std::filesystem::path log_;
  qint64 logRead_ = 0;
  qsizetype speechFailures_ = 0;
  QByteArray partial_;
  QList<Entry> spoken_;
  // The entry being read: orca continues a text that holds line breaks on
  // lines of its own.
  QString entry_;
  Said entryKind_ = Said::other;
  qint64 lastSpeech_ = 0;
  // The event orca is presenting; the name of the object it put the focus
  // on while presenting it, and whether that object's own entry came yet;
  // whether the event presents an alert.
  QString event_;
  QString locus_;
  bool locusSpoken_ = false;
  bool inAlert_ = false;
  // Within a traceback orca logged.
  bool tracing_ = false;
};

// A phrase a step is to be heard with: anywhere in what orca spoke, or, for
// a result, in a told line or among the entries of the object the focus
// came to, never only inside the text orca reads around them (a page's
// description read again as its window comes back).
struct Phrase {
  enum class In { anywhere, toldOrFocus };
  Phrase(const char* text) : text(QString::fromUtf8(text)) {}
  Phrase(QString text, In in = In::anywhere) : text(std::move(text)), in(in) {}
  QString text;
  In in = In::anywhere;
  // Other texts that each stand for this one, when more than one is true
  // as the step ends: the step is heard with whichever of them it says
  // (the first it says, else `text`), once, like any phrase.
  QStringList otherwise;
};
using Phrases = QList<Phrase>;
// The result of what the person did, heard as its own: result("Saved.").
// It is heard once, but in no set order with the step's other phrases: the
// app tells it as its work ends, before or after the focus moves.
inline Phrase result(QString text) { return Phrase(std::move(text), Phrase::In::toldOrFocus); }
// A result heard as one of `texts`, each true by the time the step ends
// (the work's request still waiting, or already done):
// resultOneOf({"Waiting to send", "Core. Up to date."}).
inline Phrase resultOneOf(QStringList texts) {
  Phrase phrase = result(texts.takeFirst());
  phrase.otherwise = std::move(texts);
  return phrase;
}

// A walk of keys with orca listening, written as it goes to
// <build>/heard/<name>/speech.txt in scripts/hear-app.sh's format, each
// entry with its kind (ScreenReader::Said):
//   step: key Tab
//     spoke: "Refresh push button." [focus]
class Walk {
 public:
  using Milliseconds = ScreenReader::Milliseconds;
  using Entry = ScreenReader::Entry;
  static constexpr Milliseconds quiet{1000};
  static constexpr Milliseconds most{8000};

  // What orca spoke in one step, and what the step found wrong.
  struct Heard {
    QString step;
    // The phrases the step is to be heard with, in order (results in any),
    // once each.
    Phrases expected;
    QList<Entry> spoken;
    // Where the focus ended, as a screen reader names it; empty for none.
    QString focus;
    // Empty when the focus ended on a named control that shows, where the
    // step leaves it, and orca said something as it came there; else what
    // is wrong. After keys that act the focus is on the control acted on,
    // the next one, a stop of a window they opened, the control a window
    // they closed was opened from, or one the step names (a shortcut
    // reaches anywhere in its window); never in the sidebar or the toolbar
    // unless the person acted there.
    QString focusFault;
    // What the step repeats of the steps before it (told again with
    // nothing asked anew, read again as a window comes back, said again
    // after the quiet), and a step that acts without naming what it is to
    // be heard with.
    QStringList walkFaults;
    // Set when orca's own speech failed during the step: what it did not
    // say is then not the app's fault.
    QString orcaFault;

    // Empty when each expected phrase is heard, in order, each exactly once
    // (a phrase is found within an entry, or across entries said in one
    // breath; a result only in told lines and the focus's own entries),
    // nothing but a short word is said twice, the step repeats nothing of
    // the walk's, and the focus is sound; else what differs, with the
    // speech.
    QString fault() const;
    // Whether the phrase is found in what was spoken.
    bool heard(const Phrase& phrase) const;
    QString listing() const;
  };

  Walk(ScreenReader& reader, QString name);

  // Runs `walk` on a thread of its own while this, the GUI thread, runs the
  // app's event loop (and whatever exec() the app starts), until it ends.
  static void aside(const std::function<void()>& walk);
  // Runs `action` on the GUI thread and waits for it: what a walk does with
  // the app's objects (a shot, a look at the model).
  static void onMain(const std::function<void()>& action);
  // Waits until `condition`, checked on the GUI thread, holds; false when it
  // did not within `within`.
  static bool waitFor(const std::function<bool()>& condition, Milliseconds within);
  // Whether the running test has failed so far.
  static bool failed();
  // Listens a while longer after the last step: what orca says then fails
  // the test when it repeats what the walk heard.
  ~Walk();
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // The speech since the walk began (the app's start): taken once its
  // window has filled.
  Heard begin(const QString& label, const Phrases& expected);
  // Presses the keys, named as xdotool names them ("Tab", "shift+Tab",
  // "ctrl+s", "Return", "space"), one after another, through the X server.
  // Keys that act (anything but moving the focus or typing) name what they
  // are to be heard with.
  Heard key(const QString& keys, const Phrases& expected = {});
  // Presses the keys again and again, as a person goes on until they hear
  // where they want to be, until the focus is on an object whose
  // description (Heard::focus: its role, name and object name) holds
  // `focus`, at most `most` times; each press's step is checked as it goes.
  // The last press's step; its fault says so when the focus never came.
  Heard keyUntil(const QString& keys, const QString& focus, int most = 20);
  // Types the text through the X server.
  Heard type(const QString& text, const Phrases& expected = {});
  // Runs `action` (something done outside the app: a folder moved, the
  // service stopped) and takes what orca speaks after it, judged as keys
  // that act.
  Heard after(const QString& label, const std::function<void()>& action, const Phrases& expected);

 private:
  // How a step is judged: keys that act (and what is done outside the
  // app), keys that move the focus, typing, the walk's start.
  enum class Acts { acting, moving, typing, starting };
  // Where a step began: the focus, the stop after it, its region, and the
  // windows shown.
  struct Before {
    QPointer<QWidget> focus;
    QString focusName;
    QPointer<QWidget> next;
    // The focus's window, and the same kept to know it by once it is gone
    // (a sheet deleted as it closes); whether it is a menu.
    QPointer<QWidget> window;
    const QWidget* windowAddress = nullptr;
    bool inMenu = false;
    QString region;
    bool shortcut = false;
    std::vector<QPointer<QWidget>> windows;
  };
  // A window a step opened (a sheet, an alert, a menu) and the control that
  // had the focus as it opened.
  struct Opened {
    QPointer<QWidget> window;
    const QWidget* address = nullptr;
    QPointer<QWidget> opener;
  };
  // An entry a step before heard, and that step.
  struct Earlier {
    Entry entry;
    QString step;
  };

  static Before before(bool shortcut);
  Heard finish(const QString& step, Acts acts, const Before& before, const Phrases& expected);
  // Where the focus is after keys that act, when it is not where it
  // belongs; empty when it is.
  QString misplaced(const Heard& heard, const Before& before);
  // What the step repeats of the steps before, or leaves unnamed.
  // `freshView`: the step opened a window or came to another place.
  QStringList repeats(const Heard& heard, const QList<Entry>& late, Acts acts, bool freshView) const;
  // What orca said after the last step's quiet: written under that step (as
  // scripts/hear-app.sh prints it) and judged with the next one.
  void takeLate();
  void write(const Heard& heard);

  ScreenReader& reader_;
  QString name_;
  QString file_;
  QList<Entry> late_;
  std::vector<Earlier> earlier_;
  std::vector<Opened> opened_;
};

}  // namespace ruroz_test

namespace ruroz_test {
// Reports a walk's check to QtTest, on the GUI thread where QtTest runs:
// `heard` passes when Heard::fault() is empty, or fails as expected with
// `knownFault` (a fault the app is known to have, told in plain words). False
// when the walk is to stop. For the macros below.
// `atTimes`: the fault shows on some runs only (a race in the app), so a
// step heard as expected passes too.
bool reportHeard(const Walk::Heard& heard, const char* knownFault, const char* file, int line, bool atTimes = false);
bool reportCheck(bool holds, const char* check, const char* file, int line);
}  // namespace ruroz_test

// In a walk: fails the test, with what orca spoke, unless the step was heard
// as expected, and ends the walk: RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+s", {"Saved."})).
#define RUROZ_HEARD_AS_EXPECTED(step)                                                   \
  do {                                                                                  \
    if (!::ruroz_test::reportHeard((step), nullptr, __FILE__, __LINE__)) return;        \
  } while (false)
// The same for a step the app is known to get wrong: the check is expected
// to fail, for the reason given (a string literal); once the app is fixed it
// passes unexpectedly, which fails the test until this becomes
// RUROZ_HEARD_AS_EXPECTED.
#define RUROZ_HEARD_BUT_FOR(step, knownFault)                                           \
  do {                                                                                  \
    if (!::ruroz_test::reportHeard((step), knownFault, __FILE__, __LINE__)) return;     \
  } while (false)
// The same for a fault that shows on some runs only: the step passes when
// heard as expected, and fails as expected otherwise.
#define RUROZ_HEARD_BUT_AT_TIMES_FOR(step, knownFault)                                  \
  do {                                                                                  \
    if (!::ruroz_test::reportHeard((step), knownFault, __FILE__, __LINE__, true)) return; \
  } while (false)
// QVERIFY for a walk's own thread.
#define RUROZ_WALK_VERIFY(condition)                                                    \
  do {                                                                                  \
    if (!::ruroz_test::reportCheck(static_cast<bool>(condition), #condition, __FILE__, __LINE__)) return; \
  } while (false)

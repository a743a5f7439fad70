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
#include <QString>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

class QProcess;
class QTemporaryDir;
class QWidget;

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
  // What orca spoke since the last call (or the start), one entry a line as
  // orca logged it, without its voice settings.
  QStringList takeSpoken();
  // What orca spoke since the last takeSpoken() without taking it.
  QStringList peekSpoken();

 private:
  // Reads the log's lines that came since the last read.
  void readLog();

  std::unique_ptr<QTemporaryDir> run_;
  std::unique_ptr<QProcess> bus_;
  std::unique_ptr<QProcess> orca_;
  std::filesystem::path log_;
  qint64 logRead_ = 0;
  QByteArray partial_;
  QStringList spoken_;
  // The entry being read: orca continues a text that holds line breaks on
  // lines of its own.
  QString entry_;
  qint64 lastSpeech_ = 0;
};

// A walk of keys with orca listening, written as it goes to
// <build>/heard/<name>/speech.txt in scripts/hear-app.sh's format:
//   step: key Tab
//     spoke: "Refresh push button."
class Walk {
 public:
  using Milliseconds = ScreenReader::Milliseconds;
  static constexpr Milliseconds quiet{1000};
  static constexpr Milliseconds most{8000};

  // What orca spoke in one step, and what the step found wrong.
  struct Heard {
    QString step;
    // The phrases the step is to be heard with, in order, once each.
    QStringList expected;
    QStringList spoken;
    // Where the focus ended, as a screen reader names it; empty for none.
    QString focus;
    // Empty when the focus ended on a named control that shows and orca
    // said something as it came there, else what is wrong.
    QString focusFault;

    // Empty when each expected phrase is heard, in order, each exactly once
    // (a phrase is found within an entry, or across entries said in one
    // breath), and the focus is sound; else what differs, with the speech.
    QString fault() const;
    // Whether the phrase is found in what was spoken.
    bool heard(const QString& phrase) const;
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
  ~Walk();
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // The speech since the walk began (the app's start): taken once its
  // window has filled.
  Heard begin(const QString& label, const QStringList& expected = {});
  // Presses the keys, named as xdotool names them ("Tab", "shift+Tab",
  // "ctrl+s", "Return", "space"), one after another, through the X server.
  Heard key(const QString& keys, const QStringList& expected = {});
  // Presses the keys again and again, as a person goes on until they hear
  // where they want to be, until the focus is on an object whose
  // description (Heard::focus: its role, name and object name) holds
  // `focus`, at most `most` times; each press's step is checked as it goes.
  // The last press's step; its fault says so when the focus never came.
  Heard keyUntil(const QString& keys, const QString& focus, int most = 20);
  // Types the text through the X server.
  Heard type(const QString& text, const QStringList& expected = {});
  // Runs `action` (something done outside the app: a folder moved, the
  // service stopped) and takes what orca speaks after it.
  Heard after(const QString& label, const std::function<void()>& action, const QStringList& expected = {});

 private:
  Heard finish(const QString& step, QWidget* focusBefore, const QStringList& expected);
  // What orca said after the last step's quiet, written under that step
  // (as scripts/hear-app.sh prints it) and kept out of the next one.
  void takeLate();
  void write(const Heard& heard);

  ScreenReader& reader_;
  QString name_;
  QString file_;
};

}  // namespace ruroz_test

// Fails the test, with what orca spoke, unless the walk's step was heard as
// expected: RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+s", {"Saved"})).
#define RUROZ_HEARD_AS_EXPECTED(step)                  \
  do {                                                 \
    const QString heardFault_ = (step).fault();        \
    QVERIFY2(heardFault_.isEmpty(), qPrintable(heardFault_)); \
  } while (false)

#include "screen_reader.h"

#include <signal.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QDialog>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMenu>
#include <QMetaEnum>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "accessibility_events.h"
#include "zevaved_testsupport/build_paths.h"

namespace ruroz_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Milliseconds = std::chrono::milliseconds;

namespace {

// Every program a screen reader starts carries this variable, naming its
// private folder, and so do the programs they start in turn (the
// accessibility bus, its registry, speech-dispatcher): stop() ends exactly
// the processes that carry it.
constexpr const char* kRunMark = "RUROZ_SCREEN_READER_RUN";

// speech-dispatcher reads this file in place of the system's; libao's null
// driver takes the sound where there is no sound card.
constexpr const char* kSpeechConfiguration = R"(LogLevel 3
LogDir "default"
AudioOutputMethod "libao"
DefaultModule espeak-ng
DefaultLanguage "en"
SymbolsPreproc "char"
SymbolsPreprocFile "gender-neutral.dic"
SymbolsPreprocFile "font-variants.dic"
SymbolsPreprocFile "symbols.dic"
SymbolsPreprocFile "emojis.dic"
SymbolsPreprocFile "orca.dic"
SymbolsPreprocFile "orca-chars.dic"
)";

qint64 now() {
  static QElapsedTimer clock = [] {
    QElapsedTimer started;
    started.start();
    return started;
  }();
  return clock.elapsed();
}

// The processes that carry the run's mark.
std::vector<pid_t> marked(const QString& run) {
  std::vector<pid_t> found;
  const QByteArray mark = QByteArray(kRunMark) + '=' + run.toUtf8();
  for (const auto& entry : fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == getpid()) continue;
    QFile environ(QString::fromStdString((entry.path() / "environ").string()));
    if (!environ.open(QIODevice::ReadOnly)) continue;
    // An environment is small; a bound keeps a strange one from costing much.
    const QByteArray all = environ.read(1 << 20);
    if (all.split('\0').contains(mark)) found.push_back(pid);
  }
  return found;
}

bool ended(pid_t pid) { return kill(pid, 0) != 0; }

// Asks each process to end, then makes the ones left.
void endAll(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) kill(pid, SIGTERM);
  const QDeadlineTimer deadline(5000);
  while (!deadline.hasExpired() && !std::ranges::all_of(pids, ended)) std::this_thread::sleep_for(50ms);
  for (pid_t pid : pids)
    if (!ended(pid)) kill(pid, SIGKILL);
}

void endProcess(QProcess* process) {
  if (!process || process->state() == QProcess::NotRunning) return;
  process->terminate();
  if (!process->waitForFinished(5000)) {
    process->kill();
    process->waitForFinished(5000);
  }
}

bool onGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Runs the app's event loop for `milliseconds` on the GUI thread; elsewhere
// sleeps. orca asks the app about each object it speaks of, call after
// call, while the test waits: a wait that sleeps between rounds of events
// (as QTest's do) makes each of those calls wait too, and orca falls seconds
// behind.
void spin(int milliseconds) {
  if (!onGuiThread()) {
    std::this_thread::sleep_for(Milliseconds(milliseconds));
    return;
  }
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

// Waits for a program the walk runs (xdotool) while the app goes on.
bool runToEnd(const QString& program, const QStringList& arguments, QString* output = nullptr) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForStarted(10000)) return false;
  if (onGuiThread()) {
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning) loop.exec();
  } else {
    process.waitForFinished(60000);
  }
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished(5000);
    return false;
  }
  if (output) *output = QString::fromUtf8(process.readAll());
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// An entry orca's key echo made: the key or character, logged with a space
// before its voice settings ("'tab ' {...}"), where spoken text has none.
constexpr QLatin1StringView kEchoMark{"\x01"};

}  // namespace

ScreenReader::ScreenReader() = default;
ScreenReader::~ScreenReader() { stop(); }

bool ScreenReader::running() const { return orca_ && orca_->state() != QProcess::NotRunning; }

QString ScreenReader::start(const fs::path& logs) {
  stop();
  if (qEnvironmentVariableIsEmpty("DISPLAY")) return QStringLiteral("no X display to listen on");
  // A short path: the bus's socket lives below it.
  run_ = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/ruroz-heard-XXXXXX"));
  if (!run_->isValid()) return QStringLiteral("no private folder for the screen reader");
  const QString run = run_->path();
  for (const char* folder : {"home/.config/speech-dispatcher", "home/.local/share/orca", "home/.local/state",
                             "home/.cache", "runtime", "tmp"})
    QDir().mkpath(run + QLatin1Char('/') + QLatin1String(folder));
  QFile::setPermissions(run + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  std::ofstream((run + "/home/.config/speech-dispatcher/speechd.conf").toStdString()) << kSpeechConfiguration;
  std::ofstream((run + "/home/.libao").toStdString()) << "default_driver=null\n";
  std::error_code ec;
  fs::create_directories(logs, ec);

  const QString address = "unix:path=" + run + "/runtime/bus";
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"AT_SPI_BUS_ADDRESS", "WAYLAND_DISPLAY", "SESSION_MANAGER", "XDG_SESSION_TYPE",
                           "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "SPEECHD_ADDRESS", "ASAN_OPTIONS",
                           "LSAN_OPTIONS", "UBSAN_OPTIONS", "QT_QPA_PLATFORM"})
    environment.remove(QLatin1String(name));
  environment.insert(kRunMark, run);
  environment.insert("HOME", run + "/home");
  environment.insert("XDG_CONFIG_HOME", run + "/home/.config");
  environment.insert("XDG_DATA_HOME", run + "/home/.local/share");
  environment.insert("XDG_STATE_HOME", run + "/home/.local/state");
  environment.insert("XDG_CACHE_HOME", run + "/home/.cache");
  environment.insert("XDG_RUNTIME_DIR", run + "/runtime");
  environment.insert("TMPDIR", run + "/tmp");
  environment.insert("GSETTINGS_BACKEND", "memory");
  environment.insert("DBUS_SESSION_BUS_ADDRESS", address);

  bus_ = std::make_unique<QProcess>();
  bus_->setProcessEnvironment(environment);
  bus_->setStandardOutputFile(QString::fromStdString((logs / "bus.log").string()));
  bus_->setStandardErrorFile(QString::fromStdString((logs / "bus.log").string()), QIODevice::Append);
  bus_->start("dbus-daemon", {"--session", "--address=" + address, "--nofork", "--nopidfile"});
  if (!bus_->waitForStarted(10000)) return "the session bus did not start: " + bus_->errorString();
  // The bus answers; then its accessibility bus (started as first asked for)
  // gets the switches a desktop with a screen reader sets, so that a toolkit
  // that asks before joining finds it on.
  QDBusConnection probe = QDBusConnection::connectToBus(address, QStringLiteral("screen-reader-probe"));
  const QDeadlineTimer busDeadline(10000);
  while (!probe.isConnected() && !busDeadline.hasExpired()) {
    QDBusConnection::disconnectFromBus(QStringLiteral("screen-reader-probe"));
    QTest::qWait(100);
    probe = QDBusConnection::connectToBus(address, QStringLiteral("screen-reader-probe"));
  }
  if (!probe.isConnected()) return "the session bus did not answer: " + probe.lastError().message();
  const QDBusMessage accessibilityBus =
      probe.call(QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"),
                 QDBus::Block, 20000);
  if (accessibilityBus.type() != QDBusMessage::ReplyMessage) {
    QDBusConnection::disconnectFromBus(QStringLiteral("screen-reader-probe"));
    return "the accessibility bus did not start: " + accessibilityBus.errorMessage();
  }
  for (const char* property : {"IsEnabled", "ScreenReaderEnabled"}) {
    QDBusMessage set = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                      "org.freedesktop.DBus.Properties", "Set");
    set << QStringLiteral("org.a11y.Status") << QString::fromLatin1(property)
        << QVariant::fromValue(QDBusVariant(true));
    probe.call(set, QDBus::Block, 5000);
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("screen-reader-probe"));

  // orca, its debug log read as it is written.
  log_ = logs / "orca-debug.log";
  fs::remove(log_, ec);
  logRead_ = 0;
  partial_.clear();
  entry_.clear();
  spoken_.clear();
  orca_ = std::make_unique<QProcess>();
  orca_->setProcessEnvironment(environment);
  orca_->setWorkingDirectory(run);
  orca_->setStandardOutputFile(QString::fromStdString((logs / "orca.log").string()));
  orca_->setStandardErrorFile(QString::fromStdString((logs / "orca.log").string()), QIODevice::Append);
  // What orca spoke and did, without its dumps of every object an event
  // concerns: each dump costs orca many calls to the app.
  orca_->start("/usr/bin/python3",
               {QString::fromUtf8(RUROZ_ORCA_LAUNCHER), QString::fromStdString(log_.string()), QStringLiteral("INFO")});
  if (!orca_->waitForStarted(10000)) return "orca did not start: " + orca_->errorString();
  const auto logHolds = [&](const char* line) {
    QFile file(QString::fromStdString(log_.string()));
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(line);
  };
  if (!QTest::qWaitFor([&] { return logHolds("ORCA: Starting ATSPI registry") || !running(); }, 60000) || !running())
    return "orca did not start (see " + QString::fromStdString((logs / "orca.log").string()) + ")";

  // Qt's bridge joins the session bus of this process as it first meets one.
  qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
  const QString off = AccessibilityEvents::turnOn();
  if (!off.isEmpty()) return off;
  // orca greets ("Screen reader on."); that is no test's speech.
  settle(1000ms, 20000ms);
  takeSpoken();
  return {};
}

void ScreenReader::stop() {
  if (!run_) return;
  const QString run = run_->path();
  // orca first, while the buses it says goodbye on still run; then what the
  // bus and orca started (the accessibility bus and its registry,
  // speech-dispatcher), the session bus last.
  endProcess(orca_.get());
  endAll(marked(run));
  endProcess(bus_.get());
  endAll(marked(run));
  orca_.reset();
  bus_.reset();
  run_.reset();
}

void ScreenReader::readLog() {
  QFile file(QString::fromStdString(log_.string()));
  if (!file.open(QIODevice::ReadOnly) || file.size() <= logRead_) return;
  file.seek(logRead_);
  const QByteArray read = file.readAll();
  logRead_ += read.size();
  partial_ += read;
  const qsizetype end = partial_.lastIndexOf('\n');
  if (end < 0) return;
  const QList<QByteArray> lines = partial_.first(end).split('\n');
  partial_.remove(0, end + 1);
  // An entry's text ends at the quote before its voice settings: "'TEXT'{...}"
  // or "'TEXT' voice=NAME{...}" as spoken, "'KEY ' {...}" as echoed.
  static const QRegularExpression spoken(QStringLiteral("^(.*)'( voice=[A-Za-z-]+)?( ?)\\{.*\\}\\s*$"),
                                         QRegularExpression::DotMatchesEverythingOption);
  const auto flush = [&] {
    if (entry_.isEmpty()) return;
    const auto match = spoken.match(entry_);
    QString text = match.hasMatch() ? match.captured(1) : entry_;
    if (!match.hasMatch() && text.endsWith(QLatin1Char('\''))) text.chop(1);
    text = text.trimmed();
    spoken_ << (match.hasMatch() && !match.captured(3).isEmpty() ? kEchoMark + text : text);
    entry_.clear();
  };
  for (const QByteArray& raw : lines) {
    const QString line = QString::fromUtf8(raw);
    const qsizetype at = line.indexOf(QLatin1String("SPEECH OUTPUT: '"));
    if (at >= 0) {
      flush();
      entry_ = line.mid(at + 16);
      lastSpeech_ = now();
      continue;
    }
    // A text with line breaks goes on, indented past the log's time stamp.
    if (!entry_.isEmpty() && line.startsWith(QLatin1String("                  "))) {
      entry_ += QLatin1Char(' ') + line.trimmed();
      continue;
    }
    flush();
  }
  // The last entry may go on in lines not written yet; it is complete once
  // any other line follows, or after the quiet a step waits for.
  if (!entry_.isEmpty() && partial_.isEmpty() && now() - lastSpeech_ > 300) flush();
}

bool ScreenReader::settle(Milliseconds quiet, Milliseconds most, const std::function<bool()>& until) {
  const QDeadlineTimer deadline(most);
  readLog();
  qint64 since = std::max(lastSpeech_, now());
  qsizetype count = spoken_.size();
  while (!deadline.hasExpired()) {
    spin(50);
    readLog();
    if (spoken_.size() != count || !entry_.isEmpty()) {
      count = spoken_.size();
      since = now();
      continue;
    }
    if (now() - since >= quiet.count() && (!until || until())) return true;
  }
  return false;
}

QStringList ScreenReader::peekSpoken() {
  readLog();
  return spoken_;
}

QStringList ScreenReader::takeSpoken() {
  readLog();
  return std::exchange(spoken_, {});
}

// --- Walk -----------------------------------------------------------------------

namespace {

bool isEcho(const QString& entry) { return entry.startsWith(kEchoMark); }
QString withoutMark(const QString& entry) { return isEcho(entry) ? entry.mid(kEchoMark.size()) : entry; }

// What orca spoke, the key echo left out, as one text for finding phrases
// (a phrase may run across entries said in one breath).
QString said(const QStringList& spoken) {
  QStringList kept;
  for (const QString& entry : spoken)
    if (!isEcho(entry)) kept << entry;
  return kept.join(QLatin1Char(' '));
}

QWidget* focusWidget() {
  QWidget* focus = nullptr;
  Walk::onMain([&] { focus = QApplication::focusWidget(); });
  return focus;
}

// The object a screen reader is on: the focused widget, or within it the
// focused item (a list's current row).
QAccessibleInterface* focusedObject() {
  QWidget* widget = QApplication::focusWidget();
  if (!widget) return nullptr;
  QAccessibleInterface* object = QAccessible::queryAccessibleInterface(widget);
  for (int depth = 0; object && depth < 8; ++depth) {
    QAccessibleInterface* child = object->focusChild();
    if (!child || child == object) break;
    object = child;
  }
  return object;
}

QString describe(QAccessibleInterface* object) {
  if (!object) return QStringLiteral("nothing");
  const QString name = object->text(QAccessible::Name).trimmed();
  QString kind = QString::number(object->role(), 16);
  if (const char* key = QMetaEnum::fromType<QAccessible::Role>().valueToKey(object->role())) kind = key;
  QString objectName;
  if (QObject* owner = object->object()) objectName = owner->objectName();
  return QStringLiteral("%1 \"%2\"%3")
      .arg(kind, name, objectName.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(objectName));
}

// A stop where a person hears nothing that says where they are: the window
// itself, a filler or scroll area without a name, or any unnamed control.
QString focusFault(QAccessibleInterface* object) {
  if (!object) return QStringLiteral("no object has the focus");
  if (object->role() == QAccessible::Window) return "the focus ended on the window: " + describe(object);
  const bool named = !object->text(QAccessible::Name).trimmed().isEmpty();
  switch (object->role()) {
    case QAccessible::Client:
    case QAccessible::Pane:
    case QAccessible::ScrollBar:
    case QAccessible::Border:
    case QAccessible::Whitespace:
    case QAccessible::Separator:
    case QAccessible::LayeredPane:
    case QAccessible::NoRole:
      if (!named) return "the focus ended on an unnamed filler: " + describe(object);
      break;
    default:
      break;
  }
  if (!named && object->role() != QAccessible::EditableText)
    return "the focus ended on an unnamed stop: " + describe(object);
  if (object->state().invisible || object->state().offscreen)
    return "the focus ended on a stop that does not show: " + describe(object);
  return {};
}

// The number of times `phrase` occurs in `text`.
qsizetype occurrences(const QString& text, const QString& phrase) {
  qsizetype count = 0;
  for (qsizetype at = text.indexOf(phrase); at >= 0; at = text.indexOf(phrase, at + phrase.size())) ++count;
  return count;
}

}  // namespace

bool Walk::Heard::heard(const QString& phrase) const { return said(spoken).contains(phrase); }

QString Walk::Heard::listing() const {
  QStringList lines{"step: " + step};
  for (const QString& entry : spoken) lines << QStringLiteral("  spoke: \"%1\"").arg(withoutMark(entry));
  lines << "  focus: " + (focus.isEmpty() ? QStringLiteral("nothing") : focus);
  return lines.join(QLatin1Char('\n'));
}

QString Walk::Heard::fault() const {
  QStringList faults;
  const QString text = said(spoken);
  qsizetype from = 0;
  for (const QString& phrase : expected) {
    const qsizetype times = occurrences(text, phrase);
    if (times == 0) {
      faults << QStringLiteral("never heard: \"%1\"").arg(phrase);
      continue;
    }
    if (times > 1) faults << QStringLiteral("heard %1 times: \"%2\"").arg(times).arg(phrase);
    const qsizetype at = text.indexOf(phrase, from);
    if (at < 0)
      faults << QStringLiteral("heard out of order: \"%1\"").arg(phrase);
    else
      from = at + phrase.size();
  }
  // A result or alert told again in the same step, expected or not: the
  // first telling said it, the second only repeats it.
  for (const QString& entry : spoken) {
    for (const QLatin1StringView kind : {QLatin1StringView("notification "), QLatin1StringView("alert ")}) {
      if (!entry.startsWith(kind)) continue;
      const QString told = entry.mid(kind.size());
      const QString fault = QStringLiteral("told more than once: \"%1\"").arg(told);
      if (told.size() > 3 && occurrences(text, told) > 1 && !faults.contains(fault)) faults << fault;
    }
  }
  if (!focusFault.isEmpty()) faults << focusFault;
  if (faults.isEmpty()) return {};
  return faults.join(QLatin1Char('\n')) + QLatin1Char('\n') + listing();
}

Walk::Walk(ScreenReader& reader, QString name) : reader_(reader), name_(std::move(name)) {
  const QString folder = QString::fromUtf8(RUROZ_HEARD) + QLatin1Char('/') + name_;
  QDir().mkpath(folder);
  file_ = folder + QStringLiteral("/speech.txt");
  QFile::remove(file_);
}

Walk::~Walk() = default;

void Walk::aside(const std::function<void()>& walk) {
  std::atomic<bool> done = false;
  // A walk that ended (or failed) with an alert open would leave the GUI
  // thread in that alert's exec(), below this loop: the alert is closed.
  QTimer leftOpen;
  QObject::connect(&leftOpen, &QTimer::timeout, [&] {
    if (!done) return;
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
  });
  leftOpen.start(50);
  std::thread walker([&] {
    walk();
    done = true;
  });
  while (!done) spin(20);
  walker.join();
}

void Walk::onMain(const std::function<void()>& action) {
  if (onGuiThread()) {
    action();
    return;
  }
  QMetaObject::invokeMethod(QCoreApplication::instance(), action, Qt::BlockingQueuedConnection);
}

bool Walk::waitFor(const std::function<bool()>& condition, Milliseconds within) {
  const QDeadlineTimer deadline(within);
  for (;;) {
    bool holds = false;
    onMain([&] { holds = condition(); });
    if (holds) return true;
    if (deadline.hasExpired()) return false;
    spin(50);
  }
}

void Walk::write(const Heard& heard) {
  QFile file(file_);
  if (!file.open(QIODevice::Append | QIODevice::Text)) return;
  QStringList lines{"step: " + heard.step};
  for (const QString& entry : heard.spoken) lines << QStringLiteral("  spoke: \"%1\"").arg(withoutMark(entry));
  if (!heard.focusFault.isEmpty()) lines << "  fault: " + heard.focusFault;
  file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

void Walk::takeLate() {
  const QStringList late = reader_.takeSpoken();
  if (late.isEmpty()) return;
  QFile file(file_);
  if (!file.open(QIODevice::Append | QIODevice::Text)) return;
  for (const QString& entry : late)
    file.write(QStringLiteral("  spoke: \"%1\" (after the quiet)\n").arg(withoutMark(entry)).toUtf8());
}

Walk::Heard Walk::finish(const QString& step, QWidget* focusBefore, const QStringList& expected) {
  // The step ends once orca is silent and has said what it is expected to
  // say, or once the cap runs out: a slow machine gets its time, a fault
  // costs the cap.
  const auto allHeard = [&] {
    const QString text = said(reader_.peekSpoken());
    qsizetype from = 0;
    for (const QString& phrase : expected) {
      const qsizetype at = text.indexOf(phrase, from);
      if (at < 0) return false;
      from = at + phrase.size();
    }
    return true;
  };
  reader_.settle(quiet, most, allHeard);
  Heard heard;
  heard.step = step;
  heard.expected = expected;
  heard.spoken = reader_.takeSpoken();
  onMain([&] {
    // In an open menu the person is on its active item.
    if (auto* menu = qobject_cast<QMenu*>(QApplication::focusWidget()); menu && menu->activeAction()) {
      heard.focus = QStringLiteral("MenuItem \"%1\"").arg(menu->activeAction()->text());
      return;
    }
    QAccessibleInterface* object = focusedObject();
    heard.focus = object ? describe(object) : QString();
    heard.focusFault = focusFault(object);
    if (heard.focusFault.isEmpty() && QApplication::focusWidget() != focusBefore && said(heard.spoken).isEmpty())
      heard.focusFault = "the focus moved to " + heard.focus + " and orca said nothing";
  });
  write(heard);
  if (qEnvironmentVariableIsSet("EXPLORE")) qInfo("EXPLORE %s", qPrintable(heard.listing()));
  return heard;
}

Walk::Heard Walk::begin(const QString& label, const QStringList& expected) {
  // The window fills in bursts; its start gets a longer quiet.
  reader_.settle(2000ms, 20000ms);
  return finish(label, nullptr, expected);
}

Walk::Heard Walk::key(const QString& keys, const QStringList& expected) {
  takeLate();
  QWidget* before = focusWidget();
  QString output;
  if (!runToEnd("xdotool", QStringList{"key", "--delay", "120"} + keys.split(QLatin1Char(' '), Qt::SkipEmptyParts),
                &output)) {
    Heard failed;
    failed.step = "key " + keys;
    failed.focusFault = "xdotool could not press the keys: " + output;
    write(failed);
    return failed;
  }
  return finish("key " + keys, before, expected);
}

Walk::Heard Walk::keyUntil(const QString& keys, const QString& focus, int most) {
  Heard heard;
  for (int i = 0; i < most; ++i) {
    heard = key(keys);
    if (!heard.fault().isEmpty() || heard.focus.contains(focus)) return heard;
  }
  heard.focusFault = QStringLiteral("%1 pressed %2 times never came to %3").arg(keys).arg(most).arg(focus);
  return heard;
}

Walk::Heard Walk::type(const QString& text, const QStringList& expected) {
  takeLate();
  QWidget* before = focusWidget();
  QString output;
  if (!runToEnd("xdotool", {"type", "--delay", "80", "--", text}, &output)) {
    Heard failed;
    failed.step = "type " + text;
    failed.focusFault = "xdotool could not type: " + output;
    write(failed);
    return failed;
  }
  return finish("type " + text, before, expected);
}

Walk::Heard Walk::after(const QString& label, const std::function<void()>& action, const QStringList& expected) {
  takeLate();
  QWidget* before = focusWidget();
  action();
  return finish(label, before, expected);
}

}  // namespace ruroz_test

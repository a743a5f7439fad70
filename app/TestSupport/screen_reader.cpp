#include "screen_reader.h"

#include <signal.h>
#include <sys/prctl.h>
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
#include <QHash>
#include <QKeySequence>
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
#include <utility>

#include "accessibility_events.h"
#include "focus_region.h"
#include "press_check.h"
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

// A process the screen reader starts ends with the test's process, should
// that die without its clean-up (a crash, a timeout's kill): the bus and
// orca get SIGTERM as it goes, and what they started ends with them.
void endWithTheTest(QProcess& process) {
  process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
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
  endWithTheTest(*bus_);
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
  endWithTheTest(*orca_);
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
  for (const QByteArray& line : lines)
    if (line.startsWith("Traceback (most recent call last)")) tracing_ = true;
    else if (tracing_ && line.contains("/orca/speech_generator.py\"")) {
      ++speechFailures_;
      tracing_ = false;
    } else if (!line.startsWith(' ')) tracing_ = false;
  // An entry's text ends at the quote before its voice settings: "'TEXT'{...}"
  // or "'TEXT' voice=NAME{...}" as spoken, "'KEY ' {...}" as echoed.
  static const QRegularExpression spoken(QStringLiteral("^(.*)'( voice=[A-Za-z-]+)?( ?)\\{.*\\}\\s*$"),
                                         QRegularExpression::DotMatchesEverythingOption);
  // orca logs each event it presents between "vvvvv PROCESS <event> vvvvv"
  // and "^^^^^ PROCESS ...", and where the focus goes as "Changing
  // locusOfFocus from [role | name] to [role | name]"; an entry's kind is
  // read off the event and the focus it is spoken in.
  static const QRegularExpression locusLine(QStringLiteral("Changing locusOfFocus from .* to \\[[^|]*\\| (.*)\\]\\. Notify"));
  const auto flush = [&] {
    if (entry_.isEmpty()) return;
    const auto match = spoken.match(entry_);
    QString text = match.hasMatch() ? match.captured(1) : entry_;
    if (!match.hasMatch() && text.endsWith(QLatin1Char('\''))) text.chop(1);
    text = text.trimmed();
    // The key echo logs a space before its voice settings ("'tab ' {...}"),
    // where spoken text has none.
    spoken_ << Entry{text, match.hasMatch() && !match.captured(3).isEmpty() ? Said::echo : entryKind_};
    entry_.clear();
  };
  const auto kindOf = [&](const QString& text) {
    if (text.startsWith(QLatin1String("notification "))) return Said::told;
    if (text.startsWith(QLatin1String("alert "))) {
      inAlert_ = true;
      return Said::told;
    }
    if (event_.contains(QLatin1String("window:activate"))) return inAlert_ ? Said::told : Said::window;
    if (event_.contains(QLatin1String(":focused")) || event_.contains(QLatin1String("object:focus")) ||
        event_.contains(QLatin1String("active-descendant-changed"))) {
      // The focused object's entries follow those of what is around it.
      if (!locusSpoken_ && !locus_.isEmpty() && text.startsWith(locus_)) locusSpoken_ = true;
      return locusSpoken_ ? Said::focus : Said::context;
    }
    return Said::other;
  };
  for (const QByteArray& raw : lines) {
    const QString line = QString::fromUtf8(raw);
    const qsizetype at = line.indexOf(QLatin1String("SPEECH OUTPUT: '"));
    if (at >= 0) {
      flush();
      entry_ = line.mid(at + 16);
      entryKind_ = kindOf(entry_);
      lastSpeech_ = now();
      continue;
    }
    // A text with line breaks goes on, indented past the log's time stamp.
    if (!entry_.isEmpty() && line.startsWith(QLatin1String("                  "))) {
      entry_ += QLatin1Char(' ') + line.trimmed();
      continue;
    }
    flush();
    if (line.startsWith(QLatin1String("vvvvv PROCESS "))) {
      event_ = line.mid(14);
      locusSpoken_ = false;
      inAlert_ = false;
    } else if (line.startsWith(QLatin1String("^^^^^ PROCESS "))) {
      event_.clear();
    } else if (const auto locus = locusLine.match(line); locus.hasMatch()) {
      locus_ = locus.captured(1).trimmed();
      locusSpoken_ = false;
    }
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

QList<ScreenReader::Entry> ScreenReader::peekSpoken() {
  readLog();
  return spoken_;
}

qsizetype ScreenReader::speechFailures() {
  readLog();
  return speechFailures_;
}

QList<ScreenReader::Entry> ScreenReader::takeSpoken() {
  readLog();
  return std::exchange(spoken_, {});
}

QString ScreenReader::kindName(Said kind) {
  switch (kind) {
    case Said::echo:
      return QStringLiteral("echo");
    case Said::told:
      return QStringLiteral("told");
    case Said::focus:
      return QStringLiteral("focus");
    case Said::context:
      return QStringLiteral("context");
    case Said::window:
      return QStringLiteral("window");
    case Said::other:
      break;
  }
  return QStringLiteral("other");
}

// --- Walk -----------------------------------------------------------------------

namespace {

using Entry = ScreenReader::Entry;
using Said = ScreenReader::Said;

// What orca spoke, the key echo left out, as one text for finding phrases
// (a phrase may run across entries said in one breath), and where each
// entry begins in it.
struct Joined {
  QString text;
  std::vector<qsizetype> starts;
  std::vector<Said> kinds;

  explicit Joined(const QList<Entry>& spoken) {
    for (const Entry& entry : spoken) {
      if (entry.kind == Said::echo) continue;
      if (!text.isEmpty()) text += QLatin1Char(' ');
      starts.push_back(text.size());
      kinds.push_back(entry.kind);
      text += entry.text;
    }
  }
  // Where `phrase` is found, each time, within entries of the kinds it may
  // be heard in (a result: told lines and the focus's own entries).
  std::vector<qsizetype> find(const Phrase& phrase) const {
    std::vector<qsizetype> found;
    if (phrase.text.isEmpty()) return found;
    for (qsizetype at = text.indexOf(phrase.text); at >= 0; at = text.indexOf(phrase.text, at + phrase.text.size()))
      if (phrase.in == Phrase::In::anywhere || within(at, at + phrase.text.size(), {Said::told, Said::focus}))
        found.push_back(at);
    return found;
  }

 private:
  bool within(qsizetype from, qsizetype to, std::initializer_list<Said> allowed) const {
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : text.size();
      if (end <= from || starts[i] >= to) continue;
      if (std::ranges::find(allowed, kinds[i]) == allowed.end()) return false;
    }
    return true;
  }
};

// A told entry's text without the role orca says first.
QString toldText(const Entry& entry) {
  for (const QLatin1StringView kind : {QLatin1StringView("notification "), QLatin1StringView("alert ")})
    if (entry.kind == Said::told && entry.text.startsWith(kind)) return entry.text.mid(kind.size());
  return entry.text;
}
// An alert's title ("alert Zevaved."), said with every alert.
bool alertTitle(const Entry& entry) { return entry.kind == Said::told && entry.text.startsWith(QLatin1String("alert ")); }

// An entry long enough that hearing it again tells the person nothing new:
// more than a few words, or one long token (an id, a path).
bool substantial(const QString& text) {
  return text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() >= 4 || text.size() >= 20;
}

// orca's own habits, no fault of the app: it names a dialog again (its name
// and role) before a line told in it, and counts a list's rows as the focus
// comes into it.
bool orcasHabit(const QString& text, const QList<Entry>& spoken) {
  static const QRegularExpression listCount(QStringLiteral("^List with \\d+ items?\\.?$"));
  if (listCount.match(text).hasMatch()) return true;
  QString bare = text;
  if (bare.endsWith(QLatin1Char('.'))) bare.chop(1);
  return bare.endsWith(QLatin1String(" dialog")) &&
         std::ranges::any_of(spoken, [](const Entry& entry) { return entry.kind == Said::told; });
}

// A paragraph of standing text (a page's, a sheet's), not a container's
// name orca says as the focus comes into it.
bool paragraph(const QString& text) { return text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() >= 6; }

// Whether the step asked for `text` anew: one of its phrases is in it.
bool asked(const QString& text, const Phrases& expected) {
  return std::ranges::any_of(expected, [&](const Phrase& phrase) {
    return !phrase.text.isEmpty() && (text.contains(phrase.text) || phrase.text.contains(text));
  });
}

// A sentence (6+ words, ended by a full stop or the text's end) that the
// text read around the focus and the focus's own text both hold: a label
// read with the page, then again as a control's name or description.
QString sharedSentence(const QString& around, const QString& focus) {
  static const QRegularExpression end(QStringLiteral("[.!?](\\s+|$)"));
  const auto within = [](const QString& text, const QString& other) -> QString {
    for (const QString& each : text.split(end, Qt::SkipEmptyParts))
      if (const QString sentence = each.trimmed(); paragraph(sentence) && other.contains(sentence)) return sentence;
    return {};
  };
  const QString found = within(around, focus);
  return found.isEmpty() ? within(focus, around) : found;
}
bool readAround(const Entry& entry) { return entry.kind == Said::context || entry.kind == Said::window; }

// Whether two substantial entries say the same: one holds the other.
bool sameText(const QString& one, const QString& other) {
  return one == other || (substantial(one) && substantial(other) && (one.contains(other) || other.contains(one)));
}

// The Tab stop after `widget` in its window.
QWidget* nextStop(QWidget* widget) {
  if (!widget) return nullptr;
  for (QWidget* each = widget->nextInFocusChain(); each && each != widget; each = each->nextInFocusChain())
    if (each->window() == widget->window() && (each->focusPolicy() & Qt::TabFocus) && each->isVisible() &&
        each->isEnabled() && !each->focusProxy())
      return each;
  return nullptr;
}

// How keys named as xdotool names them ("ctrl+s", "shift+Tab", "space")
// are judged, as the press check judges a key sequence.
PressCheck::Kind kindOfKeys(const QString& keys, bool* shortcut) {
  static const QHash<QString, QString> names{{"space", "Space"},    {"Escape", "Esc"},      {"comma", ","},
                                             {"period", "."},       {"Prior", "PgUp"},      {"Next", "PgDown"},
                                             {"BackSpace", "Backspace"}, {"ctrl", "Ctrl"}, {"shift", "Shift"},
                                             {"alt", "Alt"},        {"super", "Meta"}};
  QStringList sequence;
  for (const QString& chord : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    QStringList parts;
    for (const QString& part : chord.split(QLatin1Char('+'))) parts << names.value(part, part.size() == 1 ? part.toUpper() : part);
    sequence << parts.join(QLatin1Char('+'));
  }
  const QKeySequence read = QKeySequence::fromString(sequence.join(QStringLiteral(", ")), QKeySequence::PortableText);
  *shortcut = PressCheck::shortcutKeys(read);
  return PressCheck::kindOfKeys(read);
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

bool Walk::Heard::heard(const Phrase& phrase) const { return !Joined(spoken).find(phrase).empty(); }

QString Walk::Heard::listing() const {
  QStringList lines{"step: " + step};
  for (const Entry& entry : spoken)
    lines << QStringLiteral("  spoke: \"%1\" [%2]").arg(entry.text, ScreenReader::kindName(entry.kind));
  lines << "  focus: " + (focus.isEmpty() ? QStringLiteral("nothing") : focus);
  return lines.join(QLatin1Char('\n'));
}

QString Walk::Heard::fault() const {
  QStringList faults;
  const Joined joined(spoken);
  qsizetype from = 0;
  for (const Phrase& phrase : expected) {
    const std::vector<qsizetype> found = joined.find(phrase);
    if (found.empty()) {
      faults << (phrase.in == Phrase::In::toldOrFocus && heard(Phrase(phrase.text))
                     ? QStringLiteral("heard only inside the text read around the focus, not as its own result: \"%1\"")
                     : QStringLiteral("never heard: \"%1\""))
                    .arg(phrase.text);
      continue;
    }
    if (found.size() > 1) faults << QStringLiteral("heard %1 times: \"%2\"").arg(found.size()).arg(phrase.text);
    // A result comes as the app tells it, before or after the focus's move.
    if (phrase.in == Phrase::In::toldOrFocus) continue;
    const auto at = std::ranges::find_if(found, [&](qsizetype each) { return each >= from; });
    if (at == found.end())
      faults << QStringLiteral("heard out of order: \"%1\"").arg(phrase.text);
    else
      from = *at + phrase.text.size();
  }
  // Anything but a short word said twice in one step, expected or not: a
  // result or alert told again, a paragraph or an id read again. The first
  // time said it; the second only repeats it.
  for (const Entry& entry : spoken) {
    // An alert's title is said with every alert, and its text may name it
    // again: the text told twice is what would repeat.
    if (entry.kind == Said::echo || alertTitle(entry)) continue;
    QString text = toldText(entry);
    // Said again in a longer entry, a text is said without its full stop.
    while (text.endsWith(QLatin1Char('.'))) text.chop(1);
    if (!(entry.kind == Said::told ? text.size() > 3 : substantial(text))) continue;
    if (occurrences(joined.text, text) < 2 || orcasHabit(text, spoken)) continue;
    const QString fault = QStringLiteral("said more than once: \"%1\"").arg(text);
    if (!faults.contains(fault)) faults << fault;
  }
  // A sentence read around the focus, then again as the focus's own text.
  for (qsizetype i = 0; i < spoken.size(); ++i) {
    if (spoken[i].kind != Said::focus) continue;
    for (qsizetype j = 0; j < i; ++j) {
      if (!readAround(spoken[j])) continue;
      const QString sentence = sharedSentence(spoken[j].text, spoken[i].text);
      const QString fault = QStringLiteral("read around the focus and again as its own text: \"%1\"").arg(sentence);
      if (!sentence.isEmpty() && !faults.contains(fault)) faults << fault;
    }
  }
  faults += walkFaults;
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

Walk::~Walk() {
  // A repeat told seconds after the last step is heard by the person as
  // much as one within the walk.
  if (failed()) return;
  reader_.settle(3 * quiet, most);
  takeLate();
  Heard last;
  last.step = QStringLiteral("after the last step of %1").arg(name_);
  last.walkFaults = repeats(last, std::exchange(late_, {}), Acts::starting, false);
  if (!last.walkFaults.isEmpty()) reportHeard(last, nullptr, __FILE__, __LINE__);
}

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

bool Walk::failed() {
  bool failed = false;
  onMain([&] { failed = QTest::currentTestFailed(); });
  return failed;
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
  for (const Entry& entry : heard.spoken)
    lines << QStringLiteral("  spoke: \"%1\" [%2]").arg(entry.text, ScreenReader::kindName(entry.kind));
  for (const QString& fault : heard.walkFaults) lines << "  fault: " + fault;
  if (!heard.focusFault.isEmpty()) lines << "  fault: " + heard.focusFault;
  file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

void Walk::takeLate() {
  const QList<Entry> late = reader_.takeSpoken();
  if (late.isEmpty()) return;
  late_ += late;
  QFile file(file_);
  if (!file.open(QIODevice::Append | QIODevice::Text)) return;
  for (const Entry& entry : late)
    file.write(QStringLiteral("  spoke: \"%1\" [%2] (after the quiet)\n")
                   .arg(entry.text, ScreenReader::kindName(entry.kind))
                   .toUtf8());
}

Walk::Before Walk::before(bool shortcut) {
  Before made;
  made.shortcut = shortcut;
  onMain([&] {
    QWidget* focus = QApplication::focusWidget();
    made.focus = focus;
    made.focusName = focus ? focus->objectName() : QString();
    made.next = nextStop(focus);
    if (focus) {
      made.window = focus->window();
      made.windowAddress = focus->window();
      made.inMenu = qobject_cast<QMenu*>(focus->window()) != nullptr;
    }
    made.region = focus ? regionOf(focus) : QStringLiteral("content");
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible()) made.windows.emplace_back(top);
  });
  return made;
}

QString Walk::misplaced(const Heard& heard, const Before& before) {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return {};
  if (const QString stray = strayRegion(focus, before.region, before.shortcut); !stray.isEmpty())
    return QStringLiteral("the focus went to the %1, %2, though the person acted elsewhere").arg(stray, heard.focus);
  // A shortcut reaches a control anywhere in its window (Ctrl+1 a page).
  if (!before.windowAddress || before.shortcut) return {};
  const auto openerOf = [&](const QWidget* window) -> QWidget* {
    const auto found = std::ranges::find_if(opened_, [&](const Opened& each) { return each.address == window; });
    return found == opened_.end() ? nullptr : found->opener.data();
  };
  // Keys in a menu act on the control the menu was opened from.
  QWidget* acted = before.inMenu ? openerOf(before.windowAddress) : before.focus.data();
  const bool closed = !before.window || !before.window->isVisible();
  QWidget* opener = closed ? openerOf(before.windowAddress) : nullptr;
  std::erase_if(opened_, [](const Opened& each) { return !each.window || !each.window->isVisible(); });
  // The control acted on may be made anew in its place (a page rebuilt as
  // its work ends): the same by its object name.
  const bool same = focus == before.focus ||
                    (!before.focusName.isEmpty() && focus->objectName() == before.focusName && focus->window() == before.window);
  if (same || focus == acted || focus == before.next || (acted && focus == nextStop(acted))) return {};
  // A window the keys opened: its first stop.
  QWidget* window = focus->window();
  if (std::ranges::none_of(before.windows, [&](const QPointer<QWidget>& each) { return each == window; })) {
    opened_.push_back({window, window, acted});
    return {};
  }
  // A window the keys closed: back on the control it was opened from.
  if (opener && (focus == opener || focus == nextStop(opener))) return {};
  // One the step names.
  QAccessibleInterface* object = focusedObject();
  const QString name = object ? object->text(QAccessible::Name).trimmed() : QString();
  if (std::ranges::any_of(heard.expected, [&](const Phrase& phrase) {
        return !phrase.text.isEmpty() &&
               (heard.focus.contains(phrase.text) || (name.size() > 2 && phrase.text.contains(name)));
      }))
    return {};
  return QStringLiteral("the focus went to %1: not the control acted on, nor the next one, nor one the step names")
      .arg(heard.focus);
}

QStringList Walk::repeats(const Heard& heard, const QList<Entry>& late, Acts acts, bool freshView) const {
  QStringList faults;
  const auto earlierStep = [&](const std::function<bool(const Entry&)>& same) -> QString {
    const auto found = std::ranges::find_if(earlier_, [&](const Earlier& each) { return same(each.entry); });
    return found == earlier_.end() ? QString() : found->step;
  };
  const auto add = [&](const QString& fault) {
    if (!faults.contains(fault)) faults << fault;
  };
  // What orca said after the quiet of the step before and repeats what the
  // walk heard.
  for (const Entry& entry : late) {
    if (entry.kind == Said::echo || alertTitle(entry)) continue;
    const QString text = toldText(entry);
    if (orcasHabit(text, late)) continue;
    const QString step = entry.kind == Said::told && text.size() > 3
                             ? earlierStep([&](const Entry& each) { return each.kind == Said::told && toldText(each) == text; })
                         : substantial(text) ? earlierStep([&](const Entry& each) { return sameText(toldText(each), text); })
                                             : QString();
    if (!step.isEmpty()) add(QStringLiteral("said again after the quiet: \"%1\" (heard at step \"%2\")").arg(text, step));
  }
  for (const Entry& entry : heard.spoken) {
    if (entry.kind == Said::echo || alertTitle(entry)) continue;
    const QString text = toldText(entry);
    if (asked(text, heard.expected)) continue;
    // The focus's own text says again a sentence read around the focus at
    // an earlier step: a page's paragraph heard again as a control's name
    // or description.
    if (entry.kind == Said::focus)
      for (const Earlier& each : earlier_)
        if (readAround(each.entry))
          if (const QString sentence = sharedSentence(each.entry.text, text); !sentence.isEmpty())
            add(QStringLiteral("read again as the focus's own text: \"%1\" (read around the focus at step \"%2\")")
                    .arg(sentence, each.step));
    // A line told again though the step asked for nothing of it.
    if (entry.kind == Said::told && text.size() > 3) {
      const QString step = earlierStep([&](const Entry& each) { return each.kind == Said::told && toldText(each) == text; });
      if (!step.isEmpty())
        add(QStringLiteral("told again with nothing asked anew: \"%1\" (told at step \"%2\")").arg(text, step));
      continue;
    }
    // Standing text read again as keys that act bring its window back,
    // where the person waits for the answer.
    if (acts != Acts::acting || freshView || entry.kind == Said::focus || !paragraph(text) ||
        orcasHabit(text, heard.spoken))
      continue;
    const QString step = earlierStep([&](const Entry& each) { return sameText(toldText(each), text); });
    if (!step.isEmpty()) add(QStringLiteral("read again: \"%1\" (heard at step \"%2\")").arg(text, step));
  }
  return faults;
}

Walk::Heard Walk::finish(const QString& step, Acts acts, const Before& before, const Phrases& expected) {
  // The step ends once orca is silent and has said what it is expected to
  // say, or once the cap runs out: a slow machine gets its time, a fault
  // costs the cap.
  // A phrase with other texts stands for the first of them that was said.
  const auto said = [&](const Joined& joined) {
    Phrases out = expected;
    for (Phrase& phrase : out)
      for (const QString& text : std::exchange(phrase.otherwise, {}))
        if (joined.find(phrase).empty() && !joined.find(Phrase(text, phrase.in)).empty()) phrase.text = text;
    return out;
  };
  const auto allHeard = [&] {
    const Joined joined(reader_.peekSpoken());
    qsizetype from = 0;
    for (const Phrase& phrase : said(joined)) {
      const std::vector<qsizetype> found = joined.find(phrase);
      if (phrase.in == Phrase::In::toldOrFocus) {
        if (found.empty()) return false;
        continue;
      }
      const auto at = std::ranges::find_if(found, [&](qsizetype each) { return each >= from; });
      if (at == found.end()) return false;
      from = *at + phrase.text.size();
    }
    return true;
  };
  // A focus that moved is spoken as it comes. On a loaded machine orca may
  // take its turn after the quiet has passed with only the keys' echo, so
  // the step goes on listening, within the cap, until orca says more than
  // the echo; a focus it never speaks still fails below, after the cap.
  const auto focusSpoken = [&] {
    if (!Joined(reader_.peekSpoken()).text.isEmpty()) return true;
    bool moved = false;
    onMain([&] { moved = QApplication::focusWidget() != before.focus; });
    return !moved;
  };
  const qsizetype failures = reader_.speechFailures();
  reader_.settle(quiet, most, [&] { return allHeard() && focusSpoken(); });
  Heard heard;
  heard.step = step;
  if (reader_.speechFailures() > failures)
    heard.orcaFault = QStringLiteral("orca's speech generator failed in this step (a traceback in its log)");
  heard.spoken = reader_.takeSpoken();
  heard.expected = said(Joined(heard.spoken));
  // A window the step opened, or a place a shortcut came to (the page left
  // hidden), is read anew.
  bool freshView = false;
  onMain([&] {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible() && std::ranges::none_of(before.windows, [top](const QPointer<QWidget>& each) { return each == top; }))
        freshView = true;
    if (before.shortcut && before.focus && !before.focus->isVisible()) freshView = true;
    // In an open menu the person is on its active item.
    if (auto* menu = qobject_cast<QMenu*>(QApplication::focusWidget()); menu && menu->activeAction()) {
      heard.focus = QStringLiteral("MenuItem \"%1\"").arg(menu->activeAction()->text());
      if (acts == Acts::acting && before.focus && before.windowAddress != menu) opened_.push_back({menu, menu, before.focus});
      return;
    }
    QAccessibleInterface* object = focusedObject();
    heard.focus = object ? describe(object) : QString();
    heard.focusFault = focusFault(object);
    if (heard.focusFault.isEmpty() && QApplication::focusWidget() != before.focus &&
        Joined(heard.spoken).text.isEmpty())
      heard.focusFault = "the focus moved to " + heard.focus + " and orca said nothing";
    if (heard.focusFault.isEmpty() && acts == Acts::acting) heard.focusFault = misplaced(heard, before);
  });
  heard.walkFaults = repeats(heard, std::exchange(late_, {}), acts, freshView);
  if (acts == Acts::acting && expected.isEmpty())
    heard.walkFaults << QStringLiteral("a step that acts names what it is to be heard with");
  for (const Entry& entry : heard.spoken)
    if (entry.kind != Said::echo) earlier_.push_back({entry, step});
  write(heard);
  return heard;
}

Walk::Heard Walk::begin(const QString& label, const Phrases& expected) {
  // The window fills in bursts; its start gets a longer quiet.
  reader_.settle(2000ms, 20000ms);
  return finish(label, Acts::starting, Before{}, expected);
}

Walk::Heard Walk::key(const QString& keys, const Phrases& expected) {
  takeLate();
  bool shortcut = false;
  const PressCheck::Kind kind = kindOfKeys(keys, &shortcut);
  const Before started = before(shortcut);
  QString output;
  if (!runToEnd("xdotool", QStringList{"key", "--delay", "120"} + keys.split(QLatin1Char(' '), Qt::SkipEmptyParts),
                &output)) {
    Heard failed;
    failed.step = "key " + keys;
    failed.focusFault = "xdotool could not press the keys: " + output;
    write(failed);
    return failed;
  }
  const Acts acts = kind == PressCheck::Kind::full        ? Acts::acting
                    : kind == PressCheck::Kind::focusOnly ? Acts::moving
                                                          : Acts::typing;
  return finish("key " + keys, acts, started, expected);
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

Walk::Heard Walk::type(const QString& text, const Phrases& expected) {
  takeLate();
  const Before started = before(false);
  QString output;
  if (!runToEnd("xdotool", {"type", "--delay", "80", "--", text}, &output)) {
    Heard failed;
    failed.step = "type " + text;
    failed.focusFault = "xdotool could not type: " + output;
    write(failed);
    return failed;
  }
  return finish("type " + text, Acts::typing, started, expected);
}

Walk::Heard Walk::after(const QString& label, const std::function<void()>& action, const Phrases& expected) {
  takeLate();
  const Before started = before(false);
  action();
  return finish(label, Acts::acting, started, expected);
}

bool reportHeard(const Walk::Heard& heard, const char* knownFault, const char* file, int line, bool atTimes) {
  const QByteArray fault = heard.fault().toUtf8();
  bool goOn = true;
  Walk::onMain([&] {
    // What orca left unsaid as its own speech failed is orca's fault, not
    // the app's: told as such, and the walk ends there.
    if (!fault.isEmpty() && !heard.orcaFault.isEmpty()) {
      const QByteArray why = heard.orcaFault.toUtf8();
      if (QTest::qExpectFail("", why.constData(), QTest::Continue, file, line))
        QTest::qVerify(false, "heard as expected", fault.constData(), file, line);
      goOn = false;
      return;
    }
    if (knownFault && !(atTimes && fault.isEmpty()) && !QTest::qExpectFail("", knownFault, QTest::Continue, file, line)) {
      goOn = false;
      return;
    }
    goOn = QTest::qVerify(fault.isEmpty(), "heard as expected", fault.constData(), file, line);
  });
  return goOn;
}

bool reportCheck(bool holds, const char* check, const char* file, int line) {
  bool goOn = true;
  Walk::onMain([&] { goOn = QTest::qVerify(holds, check, "", file, line); });
  return goOn;
}

}  // namespace ruroz_test

#include "window_harness.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QWindow>
#include <fstream>
#include <map>

#include "model_world.h"
#include "real_host.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_engine_client/engine_client.h"
#include "ruroz_skill_core/feature_preferences.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/cloud_standin.h"
#include "zevaved_testsupport/github_standin.h"
#include "zevaved_testsupport/private_bus.h"

namespace ruroz_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The profile the app's host runs under, as the app names it.
constexpr const char* profileName = "default";

// The welcome of the host answering on the profile. A host that does not
// answer yet is waited for up to `lookFor` seconds: one the app is starting
// answers within it.
std::optional<ruroz::HostWelcome> welcomeOnProfile(const fs::path& home, double lookFor = 5) {
  auto profile = ruroz::HostProfile::forUser(profileName, home.string());
  if (!profile) return std::nullopt;
  ruroz::EngineClient::Configuration configuration(std::move(*profile));
  configuration.startTimeout = lookFor;
  configuration.requestTimeout = 10;
  ruroz::EngineClient client(std::move(configuration));
  auto welcome = client.connect();
  if (!welcome) return std::nullopt;
  return *welcome;
}

QString withoutMnemonics(QString text) { return text.remove(QLatin1Char('&')); }

}  // namespace

WindowHarness::WindowHarness(QString testClass) : testClass_(std::move(testClass)) {
  QObject::connect(&alertTimer_, &QTimer::timeout, [this] { answerAlert(); });
  pressCheck_->watchPlaceWith([this] {
    if (!app_) return QString();
    const ruroz::LibraryModel& model = app_->model();
    return QStringLiteral("%1 %2 %3 %4 %5 %6")
        .arg(int(model.place().kind()))
        .arg(QString::fromStdString(model.place().groupID()), QString::fromStdString(model.project()),
             QString::fromStdString(model.statusFilter()), QString::fromStdString(model.category()),
             QString::fromUtf8(model.discoverSection().rawValue().data(), qsizetype(model.discoverSection().rawValue().size())));
  });
}

WindowHarness::~WindowHarness() { tearDown(); }

void WindowHarness::setEnv(const std::string& name, std::optional<std::string> value) {
  sandbox_->setEnv(name, std::move(value));
}

QString WindowHarness::setUp(Options options) {
  sandbox_ = std::make_unique<real_host::Sandbox>();
  sandbox_->setUp();
  if (sandbox_->root.empty()) return "no private home could be made";
  const fs::path home = sandbox_->home;
  // Everything the app and its host keep goes below the private home.
  const std::pair<const char*, fs::path> folders[] = {{"XDG_CONFIG_HOME", home / ".config"},
                                                      {"XDG_DATA_HOME", home / ".local/share"},
                                                      {"XDG_STATE_HOME", home / ".local/state"},
                                                      {"XDG_CACHE_HOME", home / ".cache"}};
  for (const auto& [name, folder] : folders) {
    fs::create_directories(folder);
    setEnv(name, folder.string());
  }
  // The welcome was finished before, unless the test shows it.
  if (!options.welcome) {
    ruroz::FeaturePreferences features;
    features.completedOnboarding = true;
    if (!features.save(home / ".config/Ruroz")) return "the feature preferences could not be written";
  }
  // QSettings takes its folder from the environment once per process.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString((home / ".config").string()));
  const char* path = std::getenv("PATH");
  setEnv("PATH", std::string(ZEVAVED_OPENER_STANDIN_DIR) + ":" + ZEVAVED_AGENT_STANDIN_DIR + ":" +
                     (path ? path : "/usr/bin:/bin"));
  if (options.tickMilliseconds)
    setEnv("ZEVAVED_TEST_WINDOW_TICK_MS", std::to_string(*options.tickMilliseconds));
  else
    setEnv("ZEVAVED_TEST_WINDOW_TICK_MS", std::nullopt);
  // A host left behind by a test that died ends by itself.
  setEnv("ZEVAVED_TEST_IDLE_TIMEOUT_MS", "60000");

  if (options.cloud || options.sessionBus) {
    const bool keyring = options.cloud && options.keyring;
    bus_ = std::make_unique<zevaved_testsupport::PrivateBus>(keyring);
    if (bus_->address().empty())
      return (keyring ? "no private keyring: " : "no private session bus: ") +
             QString::fromStdString(bus_->reason());
    setEnv("DBUS_SESSION_BUS_ADDRESS", bus_->address());
  }
  if (options.cloud) {
    auto started = zevaved_testsupport::CloudStandIn::start();
    if (!started) return "the cloud stand-in did not start: " + QString::fromStdString(started.error());
    cloud_ = std::move(*started);
    auto profile = ruroz::HostProfile::forUser(profileName, home.string());
    if (!profile) return "no host profile";
    fs::create_directories(profile->stateDirectory);
    std::ofstream(fs::path(profile->stateDirectory) / "profile.json") << "{\"issuer\": \"" << cloud_->origin()
                                                                        << "\"}";
    setEnv("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
    setEnv("ZEVAVED_TEST_ISSUER", cloud_->origin());
    setEnv("ZEVAVED_TEST_SIGNIN_SECOND_MS", "20");
    browserFollows(true);
  }
  if (options.gitHub) {
    auto started = zevaved_testsupport::GitHubStandIn::start();
    if (!started) return "the GitHub stand-in did not start: " + QString::fromStdString(started.error());
    gitHub_ = std::move(*started);
    setEnv("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
    setEnv("ZEVAVED_GITHUB_API_URL", gitHub_->api_origin());
    setEnv("ZEVAVED_GITHUB_RAW_URL", gitHub_->raw_origin());
  }
  return {};
}

QString WindowHarness::start(const QStringList& arguments,
                             const std::function<void(ruroz::ViewCatalogue&)>& views) {
  QStringList line{QCoreApplication::applicationDirPath() + "/Ruroz", "--library-home",
                   QString::fromStdString(home().string())};
  line += arguments;
  ruroz::RurozApp::Options options;
  if (views) views(options.views);
  auto made = ruroz::RurozApp::create(line, std::move(options));
  if (!made) return "the app did not start: " + made.error();
  if (!*made) return "the app handed its links to a running copy";
  app_ = std::move(*made);
  QMainWindow* window = app_->libraryWindow();
  if (!window || !QTest::qWaitForWindowExposed(window, 10000)) return "the library window did not show";
  // No window manager runs under Xvfb to activate it; shortcuts need an
  // active window.
  if (!window->isActiveWindow()) {
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window, 5000)) return "the library window did not become active";
  }
  return {};
}

QString WindowHarness::restart(const QStringList& arguments) {
  pressCheck_->conclude();
  app_.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return start(arguments);
}

QString WindowHarness::signIn() {
  ruroz::PersonalSyncSession& session = app_->model().accountSync();
  if (!click("accountStatusButton")) return "the account button did not take the click";
  // The popover's button waits for its first status. Signed in, the popover
  // is drawn anew and its first control takes the focus, carrying the
  // account's texts as its description: the sign-in is heard so.
  nextPressIsHeardByTheFocus("the popover drawn signed in is heard through its first control, which carries its texts");
  if (!waitFor([&] { return click("signIn"); })) return "the popover's Sign In did not take the click";
  if (!waitFor([&] { return session.identity().has_value(); }, Milliseconds(60000)))
    return "not signed in; the opener was given: " + openedAddresses().join(", ");
  // The popover may have closed as the sign-in ended; Escape closes it
  // otherwise. Either way this is the harness's own setting out, not a
  // press of the person's whose telling a test judges.
  if (shown("accountPopoverFrame")) {
    leaveNextPressUnchecked(PressCheck::Unchecked::telling,
                            "the harness closing the account popover after its own sign-in");
    press(QKeySequence(Qt::Key_Escape));
  }
  if (!waitFor([&] { return !shown("accountPopoverFrame"); })) return "the popover stayed open";
  if (!waitFor([&] { return !session.busy() && session.status().has_value(); }, Milliseconds(60000)))
    return "the session did not read its status";
  return {};
}

void WindowHarness::tearDown() {
  if (!sandbox_) return;
  alertTimer_.stop();
  pressCheck_->finish();
  app_.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  stopServedHost();
  if (!sandbox_->root.empty()) {
    if (!stopHost()) qWarning("window harness: a host still answers on the test's profile");
  }
  if (cloud_) cloud_->release();
  sandbox_->tearDown();
  sandbox_.reset();
  bus_.reset();
  cloud_.reset();
  gitHub_.reset();
}

fs::path WindowHarness::home() const { return sandbox_->home; }
fs::path WindowHarness::otherLibrary() const { return sandbox_->library; }

fs::path WindowHarness::writeSkill(const std::string& skillsFolder, const std::string& folder,
                                   const std::string& name, const std::string& description,
                                   const std::string& body) const {
  return model_world::World::writeSkill(home() / skillsFolder, folder, name, description, body);
}

void WindowHarness::browserFollows(bool follow) const {
  const fs::path folder = home() / ".opener-standin";
  fs::create_directories(folder);
  std::ofstream(folder / "control.json") << "{\"follow\": " << (follow ? "true" : "false") << "}";
}

QStringList WindowHarness::openedAddresses() const {
  QStringList addresses;
  QFile runs(QString::fromStdString((home() / ".opener-standin/runs").string()));
  if (!runs.open(QIODevice::ReadOnly)) return addresses;
  while (!runs.atEnd()) {
    const QJsonArray arguments = QJsonDocument::fromJson(runs.readLine()).array();
    if (!arguments.isEmpty()) addresses << arguments.last().toString();
  }
  return addresses;
}

// --- The window ---------------------------------------------------------------

QWidget* WindowHarness::find(const QString& name) const {
  QWidget* hidden = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    QList<QWidget*> named = top->findChildren<QWidget*>(name);
    if (top->objectName() == name) named.prepend(top);
    for (QWidget* widget : named) {
      if (widget->isVisible()) return widget;
      if (!hidden) hidden = widget;
    }
  }
  return hidden;
}

bool WindowHarness::shown(const QString& name) const {
  QWidget* widget = find(name);
  return widget && widget->isVisible();
}

QStringList WindowHarness::texts(const QString& name) const {
  QStringList out;
  for (QWidget* top : QApplication::topLevelWidgets())
    for (QWidget* widget : top->findChildren<QWidget*>(name))
      if (widget->isVisible()) out << textOf(widget);
  return out;
}

QString WindowHarness::page(const QString& stackName) const {
  auto* stack = find<QStackedWidget>(stackName);
  if (!stack || !stack->currentWidget()) return {};
  return stack->currentWidget()->objectName();
}

namespace {

// Scrolled into view first, as a person would, or a click would land on
// whatever covers the spot.
void scrollIntoView(QWidget* widget) {
  for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(parent); area && area->widget() && area->widget()->isAncestorOf(widget))
      area->ensureWidgetVisible(widget, 0, 0);
}

}  // namespace

// Each press judges the press before first, and only then looks for its
// control: the work before may make that control anew while it is judged,
// and a control found earlier would be gone by the time it is pressed.
// A control the test holds is pressed only if it is still there.

bool WindowHarness::click(const QString& name, std::source_location where) {
  pressCheck_->conclude();
  QWidget* widget = find(name);
  if (!widget || !widget->isVisible() || !widget->isEnabled()) return false;
  scrollIntoView(widget);
  const PressCheck::Pressing pressing(*pressCheck_, QStringLiteral("click(\"%1\")").arg(name), widget,
                                      PressCheck::Kind::full, where);
  QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
  return true;
}

bool WindowHarness::clickOn(QWidget* widget, std::optional<QPoint> at, Qt::MouseButton button,
                            std::source_location where) {
  const QPointer<QWidget> held = widget;
  pressCheck_->conclude();
  if (!held || !widget->isVisible() || !widget->isEnabled()) return false;
  scrollIntoView(widget);
  // A view's spot is clicked on its viewport, and named by the view.
  QWidget* named = widget;
  if (auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget()); area && area->viewport() == widget)
    named = area;
  const QPoint spot = at.value_or(widget->rect().center());
  // A click on a list's current row does nothing but put the focus there.
  auto* view = qobject_cast<QAbstractItemView*>(named);
  const bool currentRow = view && widget == view->viewport() && button == Qt::LeftButton &&
                          view->currentIndex().isValid() && view->indexAt(spot) == view->currentIndex();
  const PressCheck::Pressing pressing(
      *pressCheck_,
      QStringLiteral("clickOn(%1 \"%2\")")
          .arg(named->metaObject()->className(), named->objectName().isEmpty() ? textOf(named) : named->objectName()),
      named, currentRow ? PressCheck::Kind::focusOnly : PressCheck::Kind::full, where);
  // Another button through the window system, which makes a context menu
  // of the right one.
  if (button != Qt::LeftButton)
    QTest::mouseClick(widget->window()->windowHandle(), button, {}, widget->mapTo(widget->window(), spot));
  else
    QTest::mouseClick(widget, button, {}, spot);
  return true;
}

bool WindowHarness::clickRow(const QString& viewName, const QVariant& tag, std::source_location where) {
  pressCheck_->conclude();
  auto* view = find<QAbstractItemView>(viewName);
  if (!view || !view->isVisible() || !view->model()) return false;
  QAbstractItemModel& model = *view->model();
  const auto rows = model.match(model.index(0, 0, view->rootIndex()), Qt::UserRole, tag, 1, Qt::MatchExactly);
  if (rows.isEmpty()) return false;
  view->scrollTo(rows.front());
  const QRect rect = view->visualRect(rows.front());
  if (!rect.isValid()) return false;
  // A click on the current row does nothing but put the focus there.
  const bool current = view->currentIndex() == rows.front();
  const PressCheck::Pressing pressing(*pressCheck_,
                                      QStringLiteral("clickRow(\"%1\", %2)").arg(viewName, tag.toString()), view,
                                      current ? PressCheck::Kind::focusOnly : PressCheck::Kind::full, where);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
  return true;
}

bool WindowHarness::trigger(const QString& actionName, std::source_location where) {
  pressCheck_->conclude();
  for (QWidget* top : QApplication::topLevelWidgets()) {
    for (QAction* action : top->findChildren<QAction*>(actionName)) {
      if (!action->isEnabled()) continue;
      // A command reaches its work wherever the focus is, as its shortcut.
      const PressCheck::Pressing pressing(*pressCheck_, QStringLiteral("trigger(\"%1\")").arg(actionName), nullptr,
                                          PressCheck::Kind::full, where, true);
      action->trigger();
      return true;
    }
  }
  return false;
}

bool WindowHarness::chooseSettingsTab(const QString& label) {
  pressCheck_->conclude();
  auto* tabs = find<QTabWidget>("settingsTabs");
  if (!tabs || !tabs->isVisible()) return false;
  QTabBar* bar = tabs->tabBar();
  for (int i = 0; i < bar->count(); ++i) {
    if (bar->tabText(i) != label) continue;
    {
      const PressCheck::Pressing pressing(*pressCheck_, QStringLiteral("chooseSettingsTab(\"%1\")").arg(label), bar,
                                          PressCheck::Kind::full, std::source_location::current());
      QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
    }
    return waitFor([&] { return tabs->currentIndex() == i; });
  }
  return false;
}

bool WindowHarness::chooseMenuItem(const QString& buttonName, const QString& title, std::source_location where) {
  pressCheck_->conclude();
  auto* button = find<QToolButton>(buttonName);
  if (!button || !button->isVisible() || !button->menu()) return false;
  QMenu* menu = button->menu();
  // A menu may fill its items as it is about to show.
  emit menu->aboutToShow();
  for (QAction* action : menu->actions())
    if (action->text() == title && action->isEnabled()) {
      const PressCheck::Pressing pressing(
          *pressCheck_, QStringLiteral("chooseMenuItem(\"%1\", \"%2\")").arg(buttonName, title), button,
          PressCheck::Kind::full, where);
      action->trigger();
      return true;
    }
  return false;
}

bool WindowHarness::type(const QString& name, const QString& text, std::source_location where) {
  // The press before is judged before the focus goes to the field.
  pressCheck_->conclude();
  QWidget* widget = find(name);
  if (!widget || !widget->isVisible() || !widget->isEnabled()) return false;
  widget->setFocus(Qt::OtherFocusReason);
  // Letters type and are not checked; a line's end is Return, which does
  // what the field's Return does.
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      const PressCheck::Pressing pressing(*pressCheck_, QStringLiteral("type(\"%1\")'s Return").arg(name), widget,
                                          PressCheck::Kind::full, where);
      QTest::keyClick(widget, Qt::Key_Return);
    }
    if (!lines[i].isEmpty()) {
      const PressCheck::Pressing pressing(*pressCheck_, QStringLiteral("type(\"%1\")").arg(name), widget,
                                          PressCheck::Kind::none, where);
      QTest::keyClicks(widget, lines[i]);
    }
  }
  return true;
}

bool WindowHarness::typeInto(QWidget* widget, const QString& text, std::source_location where) {
  const QPointer<QWidget> held = widget;
  pressCheck_->conclude();
  if (!held || !widget->isVisible()) return false;
  const PressCheck::Pressing pressing(*pressCheck_, QStringLiteral("typeInto(\"%1\")").arg(widget->objectName()),
                                      widget, PressCheck::Kind::none, where);
  QTest::keyClicks(widget, text);
  return true;
}

void WindowHarness::press(const QKeySequence& keys, std::source_location where) {
  // Through the window system's entry, as the X server's keys come: the
  // application's shortcuts see them before any widget does.
  pressCheck_->conclude();
  QWindow* target = QGuiApplication::focusWindow();
  if (!target && app_) target = app_->libraryWindow()->windowHandle();
  if (!target) return;
  const PressCheck::Pressing pressing(*pressCheck_,
                                      QStringLiteral("press(%1)").arg(keys.toString(QKeySequence::PortableText)),
                                      nullptr, PressCheck::kindOfKeys(keys), where, PressCheck::shortcutKeys(keys));
  QTest::keySequence(target, keys);
}

bool WindowHarness::pressOn(QWidget* widget, const QKeySequence& keys, std::source_location where) {
  const QPointer<QWidget> held = widget;
  pressCheck_->conclude();
  if (!held || !widget->isVisible()) return false;
  const PressCheck::Pressing pressing(
      *pressCheck_,
      QStringLiteral("pressOn(%1 \"%2\", %3)")
          .arg(widget->metaObject()->className(), widget->objectName(), keys.toString(QKeySequence::PortableText)),
      widget, PressCheck::kindOfKeys(keys), where, PressCheck::shortcutKeys(keys));
  // A window gets them through the window system's entry, as press() does.
  if (widget->isWindow() && widget->windowHandle())
    QTest::keySequence(widget->windowHandle(), keys);
  else
    for (int i = 0; i < keys.count(); ++i) QTest::keyClick(widget, keys[i].key(), keys[i].keyboardModifiers());
  return true;
}

void WindowHarness::leaveNextPressUnchecked(PressCheck::Unchecked what, const QString& why) {
  pressCheck_->leaveNextUnchecked(what, why);
}

void WindowHarness::answerNextAlert(const QString& button, Milliseconds within) {
  alertButton_ = button;
  alertFolder_.reset();
  alertField_.reset();
  alertDeadline_ = std::chrono::steady_clock::now() + within;
  alertTimer_.start(50);
}

void WindowHarness::answerNextAlert(const QString& button, const QString& fieldText, Milliseconds within) {
  answerNextAlert(button, within);
  alertField_ = fieldText;
}

void WindowHarness::answerNextFolder(const fs::path& folder, Milliseconds within) {
  answerNextAlert({}, within);
  alertFolder_ = QString::fromStdString(folder.string());
}

void WindowHarness::answerAlert() {
  if (std::chrono::steady_clock::now() > alertDeadline_) {
    alertTimer_.stop();
    return;
  }
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(top);
    // Answered as a person answers it: once it has come up as the active
    // window, the one the keys go to. Answered as soon as it shows, on a
    // loaded machine an alert could close before the window under it had
    // been left at all.
    if (!dialog || !dialog->isVisible() || !dialog->isActiveWindow()) continue;
    if (alertFolder_) {
      auto* chooser = qobject_cast<QFileDialog*>(dialog);
      if (!chooser) continue;
      alertTimer_.stop();
      ++alertAnswers_;
      // The folder itself is opened and nothing typed: a folder chooser then
      // answers with the folder it shows. (Selecting it by name from its
      // parent races the chooser's listing of the parent.)
      chooser->setDirectory(*alertFolder_);
      if (auto* name = chooser->findChild<QLineEdit*>("fileNameEdit")) name->clear();
      dialog->accept();  // the chooser's own accept, through its dialog's public one
      return;
    }
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (!button->isVisible() || !button->isEnabled() || withoutMnemonics(button->text()) != alertButton_) continue;
      if (alertField_) {
        auto* field = dialog->findChild<QLineEdit*>();
        if (!field) continue;
        field->setText(*alertField_);
      }
      alertTimer_.stop();
      ++alertAnswers_;
      button->click();
      return;
    }
  }
}

bool WindowHarness::waitFor(const std::function<bool()>& condition, Milliseconds within) {
  return QTest::qWaitFor(condition, static_cast<int>(within.count()));
}

bool WindowHarness::quitsOn(const std::function<void()>& action, Milliseconds within) {
  bool ended = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&ended] {
    ended = true;
    QCoreApplication::exit(1);
  });
  QTimer::singleShot(0, qApp, action);
  guard.start(within);
  QApplication::exec();
  return !ended;
}

QString WindowHarness::shot(const QString& name) {
  static std::map<QString, int> taken;  // per class, through the process's run
  int& count = taken[testClass_];
  const QString folder = QString::fromUtf8(RUROZ_WINDOW_SHOTS) + QLatin1Char('/') + testClass_;
  if (count == 0) QDir(folder).removeRecursively();  // no shot of an earlier run stays beside these
  QDir().mkpath(folder);
  QTest::qWait(200);  // the last changes painted
  const QString file = folder + QStringLiteral("/%1-%2.png").arg(++count, 2, 10, QLatin1Char('0')).arg(name);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen || !screen->grabWindow(0).save(file)) qWarning("window harness: no shot saved as %s", qPrintable(file));
  return file;
}

// --- The host -------------------------------------------------------------------

std::optional<pid_t> WindowHarness::hostPID() const {
  auto welcome = welcomeOnProfile(home());
  if (!welcome || welcome->hostPID <= 0) return std::nullopt;
  return static_cast<pid_t>(welcome->hostPID);
}

std::optional<std::string> WindowHarness::hostLibrary() const {
  auto welcome = welcomeOnProfile(home());
  if (!welcome) return std::nullopt;
  return welcome->libraryHome;
}

bool WindowHarness::stopHost() {
  // While the app runs, it may start its host again once this one is gone,
  // and a host on its way up or down holds the profile's lease: then a host
  // that does not answer yet is waited for. Otherwise none is coming, and
  // one that does not answer at once is not there.
  const auto lookFor = [&] {
    auto profile = ruroz::HostProfile::forUser(profileName, home().string());
    return app_ || !profile || !ruroz::HostLauncher::leaseIsFree(*profile) ? 5.0 : 0.0;
  };
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto welcome = welcomeOnProfile(home(), lookFor());
    if (!welcome || welcome->hostPID <= 0) return true;
    real_host::Sandbox::stop(static_cast<pid_t>(welcome->hostPID));
  }
  return !hostPID();
}

QString WindowHarness::serveLibrary(const fs::path& library) {
  stopServedHost();
  std::error_code ec;
  const fs::path wanted = fs::weakly_canonical(library, ec);
  const QString folder = QString::fromStdString(library.string());
  const QString log = QString::fromStdString((sandbox_->root / "served.log").string());
  QString why;
  for (int attempt = 0; attempt < 10; ++attempt) {
    // The profile manages one library home. Moved first, it keeps the app
    // from starting its own host again once that one is stopped.
    if (!setProfileLibrary(library)) return "the profile could not be moved to " + folder;
    stopHost();
    served_ = std::make_unique<QProcess>();
    served_->setStandardOutputFile(log, QIODevice::Append);
    served_->setStandardErrorFile(log, QIODevice::Append);
    served_->start(QCoreApplication::applicationDirPath() + "/zevaved", {"serve", "--library-home", folder});
    if (!served_->waitForStarted(5000)) return "zevaved serve did not start: " + served_->errorString();
    bool ours = false;
    waitFor(
        [&] {
          if (served_->state() == QProcess::NotRunning) return true;
          const auto served = hostLibrary();
          ours = served && fs::weakly_canonical(*served, ec) == wanted;
          return ours;
        },
        15s);
    if (ours) return {};
    // The app started its own host first; that one goes again.
    why = QString::fromStdString(zevaved_testsupport::read_file(log.toStdString())).trimmed().split('\n').last();
    stopServedHost();
  }
  return "no host of " + folder + " took the profile: " + why;
}

void WindowHarness::stopServedHost() {
  if (!served_) return;
  if (served_->state() != QProcess::NotRunning) {
    served_->kill();
    served_->waitForFinished(5000);
  }
  served_.reset();
  // The profile manages the app's library again, so the app's host can start.
  if (!setProfileLibrary(home())) qWarning("window harness: the profile kept the other library");
}

bool WindowHarness::setProfileLibrary(const fs::path& library) const {
  auto profile = ruroz::HostProfile::forUser(profileName, home().string());
  if (!profile) return false;
  QFile file(QString::fromStdString((fs::path(profile->stateDirectory) / "profile.json").string()));
  QJsonObject record;
  if (file.open(QIODevice::ReadOnly)) record = QJsonDocument::fromJson(file.readAll()).object();
  file.close();
  record["libraryHome"] = QString::fromStdString(library.string());
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(QJsonDocument(record).toJson()) > 0;
}

QString textOf(const QWidget* widget) {
  if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
  if (auto* field = qobject_cast<const QLineEdit*>(widget)) return field->text();
  if (auto* edit = qobject_cast<const QPlainTextEdit*>(widget)) return edit->toPlainText();
  if (auto* edit = qobject_cast<const QTextEdit*>(widget)) return edit->toPlainText();
  return {};
}

}  // namespace ruroz_test

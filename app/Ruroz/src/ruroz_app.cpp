// The app's start: one copy per library, the model, the library window and
// the windows beside it, and the guard on quitting.
#include "ruroz_app/ruroz_app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "Detail/history_view.h"
#include "GitHub/github_import_view.h"
#include "Plugins/plugin_details_view.h"
#include "Plugins/plugin_opener.h"
#include "Plugins/plugins_view.h"
#include "Detail/skill_detail.h"
#include "Sheets/availability_view.h"
#include "Sheets/new_skill_view.h"
#include "Sheets/personal_copy_view.h"
#include "Sheets/removed_view.h"
#include "Sheets/supporting_file_editor.h"
#include "Skills/skill_inspector.h"
#include "Skills/skills_place.h"
#include "account_sync_view.h"
#include "brand.h"
#include "discovery_view.h"
#include "hosted_publication_view.h"
#include "hosted_release_view.h"
#include "onboarding_view.h"
#include "organise_skill_view.h"
#include "quick_access_view.h"
#include "pages/group_place_view.h"
#include "ruroz_app/app_update_settings.h"
#include "ruroz_app/link_handoff.h"
#include "ruroz_guide_view.h"
#include "settings_view.h"
#include "ruroz_window_shell/about_view.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/content_view.h"
#include "ruroz_window_shell/settings_router.h"
#include "ruroz_window_shell/widget_prompts.h"
#include "sharing/skill_sharing_section.h"
#include "update_checks.h"
#include "update_view.h"
#include "updates_inbox_view.h"
#include "zevaved_platform/memory.h"

namespace ruroz {

namespace {

constexpr QSize kMinimumSize(980, 640);
constexpr QSize kDefaultSize(1380, 900);
constexpr int kIconSize = 256;

std::vector<std::string> standard(const QStringList& arguments) {
  std::vector<std::string> out;
  for (const QString& argument : arguments) out.push_back(argument.toStdString());
  return out;
}

// The links of a command line: every argument of the scheme, but not the
// folder that follows the library-home switch, whatever it is called.
QStringList linksOf(const QStringList& arguments) {
  QStringList links;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == QLatin1StringView(LibraryModel::libraryHomeArgument)) {
      ++i;
      continue;
    }
    if (LinkHandoff::isLink(arguments[i])) links.push_back(arguments[i]);
  }
  return links;
}

// Closes a window on the keys a desktop closes a window with: Escape that
// nothing inside took (a field or list that answers Escape keeps it), and
// Ctrl+W.
class ClosesOnKeys final : public QObject {
 public:
  explicit ClosesOnKeys(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

 protected:
  // Keys that reach the window (a child that answers Escape keeps it). Not a
  // shortcut: a shortcut waits for the window to be the active one, which a
  // window manager may not have made it yet.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if ((key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) || key->matches(QKeySequence::Close)) {
        window_->close();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* window_;
};

// The control that had the focus as the settings window opened (in the
// library window, mostly) has it again once that window closes, its window
// made the active one: left to the window system, the library window comes
// back with its first field focused, or nothing active at all. Where the
// opener's part was drawn anew meanwhile, the control of its name there
// takes it.
class SettingsOpenerWatch final : public QObject {
 public:
  static constexpr auto kName = "settingsOpenerWatch";
  explicit SettingsOpenerWatch(QWidget* window) : QObject(window), window_(window) {
    setObjectName(kName);
    window->installEventFilter(this);
  }
  // Called as the window opens; the control in focus then is the opener.
  void opening() {
    QWidget* focus = QApplication::focusWidget();
    opener_ = focus && focus->window() != window_ ? focus : nullptr;
    openerWindow_ = opener_ ? opener_->window() : nullptr;
    openerName_ = opener_ ? opener_->objectName() : QString();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Hide && !event->spontaneous() && openerWindow_)
      returnFocusToOpener(openerWindow_, opener_, openerName_);
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* window_;
  QPointer<QWidget> opener_;
  QPointer<QWidget> openerWindow_;
  QString openerName_;
};

QIcon appIcon() {
  AppIconTile tile(kIconSize);
  tile.resize(tile.sizeHint());
  tile.setAttribute(Qt::WA_TranslucentBackground);
  return QIcon(tile.grab());
}

}  // namespace

ViewCatalogue RurozApp::appViews() {
  ViewCatalogue views;
  views.hostedPublication = [](LibraryModel& model, PersonalSyncSession& account, const SyncCloudSkill& skill,
                               QWidget* window) {
    return new HostedPublicationView(account, skill, model.options().prompts, model.options().desktop, window);
  };
  views.hostedRelease = [](LibraryModel& model, const HostedSkillLink& link, QWidget* window) {
    return new HostedReleaseView(model, link, window);
  };
  // A skill's header carries its sharing section, which opens the
  // publication sheet of the catalogue's slot.
  SkillHeader::SharingSection sharing = [publication = views.hostedPublication](
                                            LibraryModel& model, PersonalSyncSession& account, const Skill& skill) {
    return new SkillSharingSection(model, account, skill, publication);
  };
  views.skillsPlace = [sharing](LibraryModel& model, std::function<void()> openSettings) {
    return new SkillsPlace(
        model, [sharing](LibraryModel& model, const Skill& skill) { return new SkillDetail(model, skill, sharing); },
        std::move(openSettings));
  };
  views.skillInspector = [](LibraryModel& model, const Skill& skill) {
    return new SkillInspector(skill, model.library().home(), model.options().desktop);
  };
  views.history = [](LibraryModel& model, QWidget* window) { return new HistoryView(model, window); };
  views.removed = [](LibraryModel& model) { return new RemovedView(model, true); };
  views.accountSync = [](LibraryModel& model, PersonalSyncSession& account) {
    return new AccountSyncView(account, model, true);
  };
  views.groupPlace = [](LibraryModel& model, PersonalSyncSession& account, const std::string& groupID) {
    return new GroupPlaceView(model, account, groupID);
  };
  views.newSkill = [](LibraryModel& model, QWidget* window) { return new NewSkillView(model, window); };
  views.personalCopy = [](LibraryModel& model, const Skill& skill, QWidget* window) {
    return new PersonalCopyView(model, skill, window);
  };
  views.availability = [](LibraryModel& model, const Skill& skill, QWidget* window) {
    return new AvailabilityView(model, skill, window);
  };
  views.supportingFile = [](LibraryModel& model, const SupportingFile& file, QWidget* window) {
    return new SupportingFileEditor(model, file, window);
  };
  views.updatesInbox = [](LibraryModel& model, std::function<void()> openSettings) {
    return new UpdatesInboxView(model, true, std::move(openSettings));
  };
  // The window's update review never starts from a review it holds: the
  // sheet compares afresh.
  views.update = [](LibraryModel& model, const Skill& skill, QWidget* window, std::function<void()> openSettings) {
    return new UpdateView(model, skill, std::nullopt, std::move(openSettings), window);
  };
  views.onboarding = [](LibraryModel& model) { return new OnboardingView(model); };
  views.quickAccess = [](LibraryModel& model, QWidget* window) { return new QuickAccessView(model, window); };
  views.organiseSkill = [](LibraryModel& model, const Skill& skill, QWidget* window) {
    return new OrganiseSkillView(model, skill, window);
  };
  views.guide = [](LibraryModel&, QWidget* window) { return new RurozGuideView(window); };
  views.settings = [](LibraryModel& model, SettingsRouter& router, std::function<QWidget*()> appUpdates) {
    SettingsView::Surroundings surroundings;
    surroundings.appUpdates = std::move(appUpdates);
    return new SettingsView(model, router, std::move(surroundings));
  };
  views.discovery = [](LibraryModel& model, std::function<void()> openSettings) {
    auto* pane = new DiscoveryView(model, false);
    pane->setOpenSettings(std::move(openSettings));
    return pane;
  };
  views.plugins = [](LibraryModel& model) {
    auto* page = new PluginsView(model, true);
    page->setCatalogue([&model](std::function<void()> onBack) -> QWidget* {
      return new DiscoveryView(model, true, std::move(onBack));
    });
    return page;
  };
  views.pluginDetails = [](LibraryModel& model, const AgentPlugin& plugin, QWidget* window) {
    return new PluginDetailsView(model, plugin, window);
  };
  views.gitHubImport = [](LibraryModel& model, const std::optional<SharedSkillLink>& link, QWidget* window,
                          std::function<void()> openSettings) {
    return new GitHubImportView(model, link, std::move(openSettings), window);
  };
  return views;
}

LibraryModel::Options RurozApp::modelDefaults() {
  auto options = LibraryModel::Options::production();
  options.prompts = nullptr;
  return options;
}

std::expected<std::unique_ptr<RurozApp>, QString> RurozApp::create(const QStringList& arguments) {
  return create(arguments, Options{});
}

std::expected<std::unique_ptr<RurozApp>, QString> RurozApp::create(const QStringList& arguments, Options options) {
  // A listing's skills are read on the client's threads and dropped on the
  // window's or a pool thread: left to merge later, the small blocks freed
  // were merged all at once inside one of the reader's allocations, and the
  // window waited on that heap for up to 180 ms with 50,000 skills.
  zevaved_platform::merge_small_blocks_when_freed();
  options.model.arguments = standard(arguments);
  const QStringList links = linksOf(arguments);

  // The library the model will open: the named home, else the user's own.
  const auto home = LibraryModel::explicitHome(options.model.arguments).value_or(options.model.home);
  auto handoff = std::make_unique<LinkHandoff>(home);
  auto handed = handoff->handOff(links);
  if (handed && *handed) return nullptr;
  // The running copy shows the refusal; this start ends with it.
  if (!handed && LinkHandoff::tooLong(links)) return std::unexpected(handed.error());
  std::optional<QString> singleInstanceProblem;
  auto start = handoff->listen();
  if (start && *start == LinkHandoff::Start::otherCopyRuns) {
    // Another copy began between the two steps: it takes the links.
    handed = handoff->handOff(links);
    if (handed && *handed) return nullptr;
    if (!handed) return std::unexpected(handed.error());
    singleInstanceProblem = QStringLiteral("the running copy stopped answering");
  } else if (!start) {
    singleInstanceProblem = start.error();
  }
  if (singleInstanceProblem) {
    // The app still starts; later starts then open copies of their own.
    qWarning("Ruroz runs without handing links between copies: %s", qUtf8Printable(*singleInstanceProblem));
    handoff.reset();
  }

  std::unique_ptr<RurozApp> app(new RurozApp);
  app->handoff_ = std::move(handoff);
  app->prompts_ = std::make_shared<WidgetPrompts>();
  if (!options.model.prompts) options.model.prompts = app->prompts_;
  app->model_ = std::make_unique<LibraryModel>(std::move(options.model));
  UpdateChecks::install(*app->model_);
  if (options.updater) {
    app->ownUpdater_ = std::make_unique<AppUpdater>(std::move(*options.updater));
    app->updater_ = app->ownUpdater_.get();
  } else {
    app->updater_ = &AppUpdater::shared();
  }
  app->updater_->setPrompts(app->model_->options().prompts);
  // A settings file moved aside at start is said with the other files'.
  if (const auto problem = app->updater_->untoldSettingsProblem()) {
    const auto& shown = app->model_->error();
    app->model_->setError(shown ? *shown + "\n\n" + *problem : *problem);
  }
  accessibilityUpdatesSendWhatChanged();
  pageStacksReadAsGroups();
  comboBoxesSpeakTheirValues();
  escapeClosesOnlyTheOpenList();
  textFieldsTellTheirFirstFocus();
  focusRingsOnEveryStop();
  PluginOpener::install(*app->model_);
  // Links of the command line wait until the window shows.
  app->openURLs(links);

  // The focus stays where the person acted as controls turn off or go.
  auto* window = new KeepsFocusInPlace<QMainWindow>;
  app->libraryWindow_ = window;
  window->setObjectName(QStringLiteral("library"));
  window->setWindowTitle(QStringLiteral("zevaved"));
  window->setWindowIcon(appIcon());
  window->setMinimumSize(kMinimumSize);
  window->resize(kDefaultSize);
  RurozApp* self = app.get();
  app->settingsView_ = options.views.settings;
  window->setCentralWidget(new ContentView(*app->model_, std::move(options.views), [self] { self->openSettings(); }));
  window->installEventFilter(self);
  app->prompts_->setWindow(window);
  app->buildMenus();


  if (app->handoff_) {
    connect(app->handoff_.get(), &LinkHandoff::linkReceived, self,
            [self](const QString& link) { self->openURLs({link}); });
    connect(app->handoff_.get(), &LinkHandoff::raiseRequested, self, &RurozApp::raiseLibraryWindow);
    connect(app->handoff_.get(), &LinkHandoff::handOffRefused, self, [self](const QString& why) {
      self->model_->setError(why.toStdString());
      self->raiseLibraryWindow();
    });
  }

  window->show();
  window->raise();
  window->activateWindow();
  // An alert of the start (a file of the app's set aside) was opened while
  // the window was being built: it goes above the window now shown.
  for (QMessageBox* alert : window->findChildren<QMessageBox*>())
    if (alert->isVisible()) alert->raise();
  app->windowShown_ = true;
  app->deliverSharedSkill();
  return app;
}

RurozApp::~RurozApp() {
  // The windows hold the model; they go first.
  delete aboutWindow_;
  delete settingsWindow_;
  delete libraryWindow_;
}

ContentView* RurozApp::content() const {
  return libraryWindow_ ? qobject_cast<ContentView*>(libraryWindow_->centralWidget()) : nullptr;
}

void RurozApp::raiseLibraryWindow() {
  if (!libraryWindow_) return;
  if (libraryWindow_->isMinimized()) libraryWindow_->showNormal();
  libraryWindow_->show();
  libraryWindow_->raise();
  libraryWindow_->activateWindow();
}

void RurozApp::openSettings() {
  if (!settingsWindow_) {
    settingsWindow_ = new KeepsFocusInPlace<QWidget>;
    settingsWindow_->setObjectName(QStringLiteral("settings"));
    settingsWindow_->setWindowTitle(QStringLiteral("Settings"));
    auto* layout = new QVBoxLayout(settingsWindow_);
    layout->setContentsMargins(0, 0, 0, 0);
    if (settingsView_)
      layout->addWidget(settingsView_(*model_, SettingsRouter::shared(), [this] {
        return new AppUpdateSettings(*updater_);
      }));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    new ClosesOnKeys(settingsWindow_);
    new SettingsOpenerWatch(settingsWindow_);
  }
  if (!settingsWindow_->isVisible())
    if (QObject* watch = settingsWindow_->findChild<QObject*>(SettingsOpenerWatch::kName, Qt::FindDirectChildrenOnly))
      static_cast<SettingsOpenerWatch*>(watch)->opening();
  // It opens over the library window, wherever that stands now; left to
  // itself it opens where the window system puts a new window.
  if (!settingsWindow_->isVisible() && libraryWindow_) {
    settingsWindow_->adjustSize();
    QRect frame = settingsWindow_->frameGeometry();
    frame.moveCenter(libraryWindow_->frameGeometry().center());
    settingsWindow_->move(frame.topLeft());
  }
  settingsWindow_->show();
  settingsWindow_->raise();
  settingsWindow_->activateWindow();
}

void RurozApp::openAbout() {
  if (!aboutWindow_) {
    aboutWindow_ = new QWidget;
    aboutWindow_->setObjectName(QStringLiteral("about"));
    aboutWindow_->setWindowTitle(QStringLiteral("About Zevaved"));
    auto* layout = new QVBoxLayout(aboutWindow_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AboutView(*model_, MacBuildEnvironment::buildInfo(), aboutWindow_));
    aboutWindow_->setFixedSize(aboutWindow_->sizeHint());
    new ClosesOnKeys(aboutWindow_);
    if (const QScreen* screen = libraryWindow_ ? libraryWindow_->screen() : QGuiApplication::primaryScreen()) {
      QRect frame = aboutWindow_->frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      aboutWindow_->move(frame.topLeft());
    }
  }
  aboutWindow_->show();
  aboutWindow_->raise();
  aboutWindow_->activateWindow();
}

void RurozApp::requestQuit() {
  if (!model_->permitNavigation()) return;
  quit();
}

void RurozApp::quit() {
  // Quitting closes every window; the library window then closes unasked.
  quitting_ = true;
  emit quitRequested();
  QCoreApplication::quit();
}

bool RurozApp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == libraryWindow_ && event->type() == QEvent::Close && !quitting_) {
    if (!model_->permitNavigation()) {
      event->ignore();
      return true;
    }
    quit();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace ruroz

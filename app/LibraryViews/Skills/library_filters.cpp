#include "Skills/library_filters.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <string_view>

#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/agent_records.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/settings_router.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {
namespace {

// --- The scope picker's texts -----------------------------------------------------------------
constexpr std::string_view kYourLibrary = "Your library";
constexpr std::string_view kShowingLibrary = "Showing your library";
constexpr std::string_view kLibraryPrefix = "Library: ";
constexpr std::string_view kPickerHint = "Choose your library or a project";
constexpr std::string_view kAddProject = "Add Project\u2026";
constexpr std::string_view kRemoveProject = "Remove This Project from Zevaved";

// --- The filter menu's texts ------------------------------------------------------------------
constexpr std::string_view kFilter = "Filter";
constexpr std::string_view kFilterHelp = "Filter by agent, availability or source";
constexpr std::string_view kFilters = "Filters";
constexpr std::string_view kFiltersOn = "Filters on";
constexpr std::string_view kNoFilters = "No filters";
constexpr std::string_view kAllAgentsShown = "All Agents";
constexpr std::string_view kAllSources = "All Sources";
constexpr std::string_view kOnlyUpdates = "Only Skills with Updates";
constexpr std::string_view kFilterSymbol = "line.3.horizontal.decrease.circle";
constexpr std::string_view kFilterSymbolActive = "line.3.horizontal.decrease.circle.fill";

struct Status {
  const char* name;
  std::string_view shown;
  std::string_view value;
};
constexpr Status kStatuses[] = {
    {"statusAvailable", "Available", "Available"},
    {"statusInactive", "Inactive & Unverified", "Inactive"},
    {"statusAllOnDisk", "All on Disk", "All on disk"},
};

struct Shortcut {
  const char* name;
  std::string_view title;
  std::string_view symbol;
  AppPlace::Kind place;
};
constexpr Shortcut kShortcuts[] = {
    {"goUpdates", "Updates\u2026", "arrow.down.circle", AppPlace::Kind::updates},
    {"goRemoved", "Recently Removed\u2026", "trash", AppPlace::Kind::removed},
    {"goPlugins", "Plugins\u2026", "shippingbox", AppPlace::Kind::plugins},
};
constexpr std::string_view kLibrarySetup = "Library Setup\u2026";

// A menu item's text as given: a menu reads "&" as the mark of a shortcut
// letter, so it is doubled.
QString menuText(QString shown) { return shown.replace(QLatin1Char('&'), QLatin1String("&&")); }

// A folder's name; a trailing slash does not count.
QString folderName(const std::string& path) { return QFileInfo(QDir::cleanPath(QString::fromStdString(path))).fileName(); }

// Empties a menu made before: its actions, and the groups and submenus it
// owns, which clear() leaves behind.
void clearMenu(QMenu* menu) {
  menu->clear();
  for (auto* group : menu->findChildren<QActionGroup*>(QString(), Qt::FindDirectChildrenOnly)) delete group;
  for (auto* submenu : menu->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) delete submenu;
}

QAction* addChoice(QMenu* menu, QActionGroup* group, const char* name, const QString& shown, bool checked) {
  auto* action = menu->addAction(menuText(shown));
  action->setObjectName(name);
  action->setCheckable(true);
  action->setChecked(checked);
  group->addAction(action);
  return action;
}

}  // namespace

// --- ProjectPicker ------------------------------------------------------------------------------

ProjectPicker::ProjectPicker(LibraryModel& model, QWidget* parent) : QToolButton(parent), model_(model) {
  setObjectName("projectPicker");
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setAutoRaise(true);
  setFont(Style::font(Style::Text::headline));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleDescription(qtext(kPickerHint));
  auto* menu = new QMenu(this);
  menu->setObjectName("projectMenu");
  setMenu(menu);
  connect(menu, &QMenu::aboutToShow, this, &ProjectPicker::rebuildMenu);
  connect(&model_, &LibraryModel::projectChanged, this, &ProjectPicker::showScope);
  showScope();
  rebuildMenu();
}

QString ProjectPicker::title() const {
  return model_.project().empty() ? qtext(kYourLibrary) : folderName(model_.project());
}

void ProjectPicker::showScope() {
  const bool library = model_.project().empty();
  setText(title());
  Symbols::setSymbol(this, library ? "person.crop.circle" : "folder");
  setToolTip(library ? qtext(kShowingLibrary) : plainToolTip(QString::fromStdString(model_.project())));
  setAccessibleName(qtext(kLibraryPrefix) + title());
}

void ProjectPicker::rebuildMenu() {
  QMenu* shown = menu();
  clearMenu(shown);

  auto* scopes = new QActionGroup(shown);
  scopes->setObjectName("Library");
  scopes->setExclusive(true);
  const std::string current = model_.project();
  auto* library = addChoice(shown, scopes, "yourLibrary", qtext(kYourLibrary), current.empty());
  Symbols::setSymbol(library, "person.crop.circle");
  connect(library, &QAction::triggered, this, [this] { choose({}); });
  const auto& projects = model_.settings().projects;
  for (std::size_t i = 0; i < projects.size(); ++i) {
    const std::string path = projects[i];
    const std::string name = "project" + std::to_string(i);
    auto* folder = addChoice(shown, scopes, name.c_str(), folderName(path), path == current);
    folder->setData(QString::fromStdString(path));
    Symbols::setSymbol(folder, "folder");
    connect(folder, &QAction::triggered, this, [this, path] { choose(path); });
  }

  shown->addSeparator();
  auto* add = shown->addAction(qtext(kAddProject));
  add->setObjectName("addProject");
  Symbols::setSymbol(add, "folder.badge.plus");
  connect(add, &QAction::triggered, this, [this] { model_.addProject(); });
  if (!current.empty()) {
    auto* remove = shown->addAction(qtext(kRemoveProject));
    remove->setObjectName("removeProject");
    Symbols::setSymbol(remove, "minus.circle");
    connect(remove, &QAction::triggered, this, [this, current] { model_.forgetProject(current); });
  }
}

void ProjectPicker::choose(const std::string& scope) {
  if (scope == model_.project()) return;
  if (!model_.permitNavigation()) return;
  model_.setProject(scope);
  model_.setPlace(AppPlace::Kind::skills);
  // Straight to "All Skills": a new scope starts unfiltered by category, and
  // the selection is dropped below rather than fixed.
  model_.writeCategory(std::string(SkillChip(SkillChip::all).rawValue()));
  model_.select(std::nullopt);
  model_.refresh(std::nullopt, false);
}

// --- SkillFilterMenu ----------------------------------------------------------------------------

SkillFilterMenu::SkillFilterMenu(LibraryModel& model, std::function<void()> openSettings, QWidget* parent)
    : QToolButton(parent), model_(model), openSettings_(std::move(openSettings)) {
  setObjectName("filterMenu");
  setText(qtext(kFilter));
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setAutoRaise(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setStyleSheet("QToolButton::menu-indicator { image: none; width: 0; }");
  setToolTip(qtext(kFilterHelp));
  setAccessibleName(qtext(kFilters));
  auto* menu = new QMenu(this);
  menu->setObjectName("filterMenuItems");
  menu->setToolTipsVisible(true);
  setMenu(menu);
  connect(menu, &QMenu::aboutToShow, this, &SkillFilterMenu::rebuildMenu);
  firstItemWhenOpenedByKeys(menu);
  for (auto signal : {&LibraryModel::agentFilterChanged, &LibraryModel::categoryChanged,
                      &LibraryModel::updatesOnlyChanged, &LibraryModel::statusFilterChanged,
                      &LibraryModel::settingsChanged})
    connect(&model_, signal, this, &SkillFilterMenu::showActive);
  showActive();
  rebuildMenu();
}

bool SkillFilterMenu::active() const {
  if (model_.agentFilter() != LibraryModel::allAgents) return true;
  if (model_.sourceFilter()) return true;
  if (model_.updatesOnly()) return true;
  const std::string_view resting =
      model_.settings().showCached ? LibraryModel::allOnDisk : LibraryModel::availableStatus;
  return model_.statusFilter() != resting;
}

void SkillFilterMenu::showActive() {
  const bool on = active();
  Symbols::setSymbol(this, on ? kFilterSymbolActive : kFilterSymbol);
  // The desktop theme has one filter icon; the filled form is told by
  // colouring it like a selection.
  if (on) {
    const QPixmap tinted = Symbols::pixmap(kFilterSymbolActive, iconSize().height(),
                                           palette().color(QPalette::Highlight), devicePixelRatioF());
    if (!tinted.isNull()) setIcon(QIcon(tinted));
  }
  const QString value = qtext(on ? kFiltersOn : kNoFilters);
  setProperty("accessibleValue", value);
  setAccessibleDescription(value);
}

void SkillFilterMenu::changeStatus(const std::string& value) {
  if (value == model_.statusFilter()) return;
  if (!model_.permitNavigation()) return;
  model_.setStatusFilter(value);
  model_.keepSelectionInList();
}

void SkillFilterMenu::rebuildMenu() {
  QMenu* shown = menu();
  clearMenu(shown);

  shown->addSection("Agent");
  auto* agents = new QActionGroup(shown);
  agents->setObjectName("Agent");
  const auto addAgent = [&](const char* name, const QString& shownText, std::string value) {
    auto* action = addChoice(shown, agents, name, shownText, model_.agentFilter() == value);
    connect(action, &QAction::triggered, this, [this, value] { model_.changeAgent(value); });
  };
  addAgent("agentAll", qtext(kAllAgentsShown), std::string(LibraryModel::allAgents));
  for (AgentTool agent : allAgentTools()) {
    const std::string name = std::string(rawValue(agent));
    addAgent(agent == AgentTool::claude ? "agentClaude" : "agentCodex", QString::fromStdString(name), name);
  }

  shown->addSection("Availability");
  auto* statuses = new QActionGroup(shown);
  statuses->setObjectName("Availability");
  for (const auto& status : kStatuses) {
    const std::string value(status.value);
    auto* action = addChoice(shown, statuses, status.name, qtext(status.shown), model_.statusFilter() == value);
    connect(action, &QAction::triggered, this, [this, value] { changeStatus(value); });
  }

  shown->addSeparator();
  const auto sources = model_.sourceGroups();
  QMenu* source = shown->addMenu("Source");
  source->setObjectName("sourceMenu");
  source->menuAction()->setObjectName("sourceMenuAction");
  source->setEnabled(!sources.empty());
  const std::string all(SkillChip(SkillChip::all).rawValue());
  auto* allSources = source->addAction(qtext(kAllSources));
  allSources->setObjectName("allSources");
  connect(allSources, &QAction::triggered, this, [this, all] { model_.setCategory(all); });
  source->addSeparator();
  const auto filter = model_.sourceFilter();
  for (const std::string& name : sources) {
    auto* toggle = source->addAction(menuText(shownText(name)));
    toggle->setObjectName(QString::fromStdString(std::string(LibraryModel::sourcePrefix) + name));
    toggle->setCheckable(true);
    toggle->setChecked(filter == name);
    connect(toggle, &QAction::triggered, this, [this, name, all](bool on) {
      model_.setCategory(on ? std::string(LibraryModel::sourcePrefix) + name : all);
    });
  }

  auto* updates = shown->addAction(qtext(kOnlyUpdates));
  updates->setObjectName("updatesOnly");
  updates->setCheckable(true);
  updates->setChecked(model_.updatesOnly());
  connect(updates, &QAction::triggered, this, [this](bool on) { model_.setUpdatesOnly(on); });

  shown->addSeparator();
  for (const auto& shortcut : kShortcuts) {
    auto* go = shown->addAction(qtext(shortcut.title));
    go->setObjectName(shortcut.name);
    Symbols::setSymbol(go, shortcut.symbol);
    const AppPlace target = shortcut.place;
    connect(go, &QAction::triggered, this, [this, target] {
      if (model_.place() == target) return;
      if (model_.permitNavigation()) model_.setPlace(target);
    });
  }
  auto* setup = shown->addAction(qtext(kLibrarySetup));
  setup->setObjectName("librarySetup");
  Symbols::setSymbol(setup, "checkmark.shield");
  // Opening the settings leaves the open skill in place, so no guard asks.
  connect(setup, &QAction::triggered, this, [this] {
    SettingsRouter::shared().setTab(SettingsTab::library);
    if (openSettings_) openSettings_();
  });
}

}  // namespace ruroz

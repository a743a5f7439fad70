#include "Detail/skill_actions_menu.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QStyleOptionMenuItem>

#include "Skills/skill_availability.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/plugin_source.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {
namespace {

// The red of an action that destroys something, as bright as the
// appearance asks.
QColor destructiveColor(const QPalette& palette) {
  return Style::isDark(palette) ? QColor(255, 69, 58) : QColor(215, 0, 21);
}

// A menu that draws the titles of its destructive items in red; Qt's
// actions carry no colour of their own.
class ActionsPopup : public QMenu {
 public:
  using QMenu::QMenu;

 protected:
  void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override {
    QMenu::initStyleOption(option, action);
    if (!action || !action->property("destructive").toBool()) return;
    const QColor red = destructiveColor(option->palette);
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) option->palette.setColor(role, red);
  }
};

}  // namespace

SkillActionsMenu::SkillActionsMenu(LibraryModel& model, Skill skill, std::vector<Skill> otherCopies,
                                   std::function<void()> compareCopies, QWidget* parent)
    : QToolButton(parent),
      model_(model),
      skill_(std::move(skill)),
      otherCopies_(std::move(otherCopies)),
      compareCopies_(std::move(compareCopies)),
      menu_(new ActionsPopup(this)) {
  setObjectName("skillActions");
  menu_->setObjectName("skillActionsMenu");
  Symbols::setSymbol(this, "ellipsis.circle");
  setIconSize(QSize(18, 18));
  setFixedSize(30, 30);
  setAutoRaise(true);
  setPopupMode(QToolButton::InstantPopup);
  setStyleSheet("QToolButton::menu-indicator { image: none; width: 0px; }");
  setToolTip(qtext(kMoreActions));
  setAccessibleName(qtext(kMoreActionsFor) + shownText(skill_.name));
  setMenu(menu_);
  connect(menu_, &QMenu::aboutToShow, this, &SkillActionsMenu::fill);
  firstItemWhenOpenedByKeys(menu_);
}

void SkillActionsMenu::fill() {
  menu_->clear();
  // Each item's work reads the model when chosen; the menu and this button
  // may be gone by the time the operation it starts returns.
  LibraryModel& model = model_;
  const Skill skill = skill_;
  const auto add = [this](std::string_view title, std::string_view symbol, const char* name, auto work) {
    QAction* action = menu_->addAction(qtext(title));
    action->setObjectName(name);
    Symbols::setSymbol(action, symbol);
    connect(action, &QAction::triggered, this, std::move(work));
    return action;
  };
  const auto openSheet = [&model, skill](void (LibraryModel::*set)(std::optional<Skill>)) {
    return [&model, skill, set] {
      if (model.permitNavigation()) (model.*set)(skill);
    };
  };

  if (skill.managed) {
    add(kEditableCopy, "square.on.square", "editableCopyAction", [&model] { model.fork(); });
    if (pluginSource(skill))
      add(kViewPlugin, "shippingbox", "viewPluginAction", [&model, skill] { model.openPlugin(skill); });
  } else {
    add(kRename, "pencil", "renameAction", [&model] { model.renameSelected(); });
    if (skill.scopes.contains("Project") && !skill.scopes.contains("User"))
      add(kCopyToUser, "person.crop.circle.badge.plus", "copyToUserAction",
          [&model, skill] { copyToUserLibrary(model, skill); });
    else
      add(kDuplicate, "plus.square.on.square", "duplicateAction", [&model] { model.fork(); });
    add(kMoveFiles, "folder.badge.gearshape", "moveFilesAction", openSheet(&LibraryModel::setOrganiseSkill));
    menu_->addSeparator();
    add(kHistory, "clock.arrow.circlepath", "historyAction", [&model] { model.history(); });
    add(kSourceUpdates, "arrow.triangle.2.circlepath", "sourceUpdatesAction",
        openSheet(&LibraryModel::setUpdateEditor));
  }
  if (!otherCopies_.empty())
    add(kCompare, "square.split.2x1", "compareAction", [compare = compareCopies_] {
      if (compare) compare();
    });
  menu_->addSeparator();
  // The desktop reveals the file in its folder; nothing in the skill is run.
  add(kReveal, "folder", "revealAction", [&model, file = skill.file] { model.options().desktop->reveal(file); });
  add(kCopyPath, "doc.on.doc", "copyPathAction", [&model, path = skill.file] {
    QGuiApplication::clipboard()->setText(QString::fromStdString(path.string()));
    model.tellForSkill(std::string(kCopiedPath));
  });
  const auto presentation = model.presentations().find(skill.file.string());
  if (presentation != model.presentations().end() && presentation->second.origin)
    add(kOpenSource, "arrow.up.right.square", "openSourceAction", [this] { openSource(); });
  add(kSkillInfo, "info.circle", "skillInfoAction", [&model] { model.setShowInspector(!model.showInspector()); });
  if (!skill.managed) {
    menu_->addSeparator();
    QAction* remove = add(kRemove, "trash", "removeAction", [&model] { model.removeSelected(); });
    remove->setProperty("destructive", true);
    remove->setIcon(QIcon(Symbols::pixmap("trash", 16, destructiveColor(palette()), devicePixelRatioF())));
  }
}

void SkillActionsMenu::openSource() {
  // Read again when chosen: a refresh may have changed the origin since.
  const auto presentation = model_.presentations().find(skill_.file.string());
  if (presentation == model_.presentations().end() || !presentation->second.origin) return;
  const QUrl& origin = *presentation->second.origin;
  // A web origin is opened; a local one is only shown in its folder, since
  // handing a file to the desktop's opener could run it.
  if (origin.scheme() == QLatin1String("https"))
    model_.options().desktop->openURL(origin.toString(QUrl::FullyEncoded).toStdString());
  else if (origin.isLocalFile())
    model_.options().desktop->reveal(origin.toLocalFile().toStdString());
}

}  // namespace ruroz

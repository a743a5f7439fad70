// The library window's toolbar and the banners of links waiting for review.
#include <QAccessible>
#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "brand.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/content_view.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/native_search_field.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {
namespace {

QToolButton* toolButton(const char* name, const char* label, std::string_view symbol, const char* help,
                        QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setText(label);
  button->setAccessibleName(label);
  button->setToolTip(help);
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setAutoRaise(true);
  Symbols::setSymbol(button, symbol);
  return button;
}

QAction* menuAction(QMenu* menu, const char* name, const char* label, std::string_view symbol) {
  auto* action = menu->addAction(label);
  action->setObjectName(name);
  Symbols::setSymbol(action, symbol);
  return action;
}

// A banner row on the toolbar's own kind of background, set apart from the
// page below by a hairline.
class BannerRow final : public QFrame {
 public:
  explicit BannerRow(QWidget* parent) : QFrame(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.fillRect(rect(), Brand::surface(palette()));
    painter.fillRect(QRect(0, height() - 1, width(), 1), Style::labelColor(Style::Label::quaternary, palette()));
    QFrame::paintEvent(event);
  }
};

}  // namespace

void ContentView::buildToolbar() {
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName("toolbar");
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);

  // The items sit at the trailing end, over the detail column.
  auto* spacer = new QWidget(toolbar_);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar_->addWidget(spacer);

  searchField_ = new NativeSearchField(
      {[this] { return QString::fromStdString(model_.search()); },
       [this](const QString& text) { model_.setSearch(text.toStdString()); }},
      model_.focusSearch(), toolbar_);
  searchField_->setFixedWidth(kSearchWidth);
  toolbar_->addWidget(searchField_);

  refreshButton_ = toolButton("refreshButton", kRefresh, "arrow.clockwise", kRefreshHelp, toolbar_);
  connect(refreshButton_, &QToolButton::clicked, this, [this] { model_.refreshAsAsked(); });
  toolbar_->addWidget(refreshButton_);

  quickAccessButton_ = toolButton("quickAccessButton", kQuickAccess, "command", kQuickAccessHelp, toolbar_);
  connect(quickAccessButton_, &QToolButton::clicked, this, [this] {
    if (Sheets::keyWindowHasSheet()) return;
    model_.setShowQuickAccess(true);
  });
  toolbar_->addWidget(quickAccessButton_);

  addSkillButton_ = toolButton("addSkillButton", kAddSkill, "plus", kAddSkillHelp, toolbar_);
  addSkillButton_->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(addSkillButton_);
  menu->setObjectName("addSkillMenu");
  connect(menuAction(menu, "newSkillAction", kNewSkill, "square.and.pencil"), &QAction::triggered, this, [this] {
    if (model_.permitNavigation()) model_.setShowNew(true);
  });
  // The import asks the guard itself, as its first step.
  connect(menuAction(menu, "importFolderAction", kImportFolder, "folder.badge.plus"), &QAction::triggered, this,
          [this] { model_.importFolder(); });
  connect(menuAction(menu, "importGitHubAction", kImportGitHub, "arrow.down.circle"), &QAction::triggered, this,
          [this] {
            if (model_.permitNavigation()) model_.setShowGitHub(true);
          });
  addSkillButton_->setMenu(menu);
  firstItemWhenOpenedByKeys(menu);
  toolbar_->addWidget(addSkillButton_);

  skillInfoButton_ = toolButton("skillInfoButton", kSkillInfo, "sidebar.right", kSkillInfoHelp, toolbar_);
  // A check box to assistive technology, checked while the column shows, so
  // that pressing it is heard.
  skillInfoButton_->setCheckable(true);
  accessibleTogglesByClick(skillInfoButton_);
  connect(skillInfoButton_, &QToolButton::clicked, this, [this] { model_.setShowInspector(!model_.showInspector()); });
  toolbar_->addWidget(skillInfoButton_);
}

void ContentView::syncToolbar() {
  // The items belong to the Skills view; elsewhere the bar has nothing to show.
  const bool active = skillsViewActive();
  if (toolbar_->isHidden() == active) toolbar_->setVisible(active);
  // While the library can't be opened its items stay, turned off: the page
  // says why, and its Try Again is the way on.
  const bool library = !model_.hostFailure();
  refreshButton_->setEnabled(library && !model_.scanning());
  for (QWidget* item : std::initializer_list<QWidget*>{searchField_, quickAccessButton_, addSkillButton_})
    if (item->isEnabled() != library) item->setEnabled(library);
  skillInfoButton_->setEnabled(model_.selected().has_value());
  if (skillInfoButton_->isChecked() != inspectorShown()) {
    skillInfoButton_->setChecked(inspectorShown());
    QAccessible::State checked;
    checked.checked = true;
    QAccessibleStateChangeEvent told(skillInfoButton_, checked);
    QAccessible::updateAccessibility(&told);
  }
  searchField_->sync(model_.focusSearch());
}

void ContentView::buildBanners(QVBoxLayout* layout) {
  auto* banners = new QWidget(this);
  banners->setObjectName("banners");
  auto* column = new QVBoxLayout(banners);
  column->setContentsMargins(0, 0, 0, 0);

  auto row = [this, banners, column](const char* name, QWidget* text, bool hosted) {
    auto* frame = new BannerRow(banners);
    frame->setObjectName(name);
    auto* line = new QHBoxLayout(frame);
    line->setContentsMargins(12, 12, 12, 12);
    auto* symbol = new SymbolView("square.and.arrow.down", 16, Style::label(Style::Label::primary), frame);
    symbol->setFixedSize(16, 16);
    line->addWidget(symbol, 0, Qt::AlignVCenter);
    text->setParent(frame);
    line->addWidget(text, 1, Qt::AlignVCenter);
    auto* review = new QPushButton(kReviewSkill, frame);
    review->setObjectName("reviewSkill");
    connect(review, &QPushButton::clicked, this, [this, hosted] { reviewBanner(hosted); });
    line->addWidget(review, 0, Qt::AlignVCenter);
    auto* dismissButton = new QPushButton(kDismiss, frame);
    dismissButton->setObjectName("dismiss");
    connect(dismissButton, &QPushButton::clicked, this, [this, hosted] {
      if (hosted) model_.setPendingHostedSkill(std::nullopt);
      else model_.setPendingSharedSkill(std::nullopt);
    });
    line->addWidget(dismissButton, 0, Qt::AlignVCenter);
    frame->hide();
    column->addWidget(frame);
    return frame;
  };

  // The host's silence: a line to read, with nothing to press.
  hostBanner_ = new BannerRow(banners);
  hostBanner_->setObjectName("hostNotAnsweringBanner");
  {
    auto* line = new QHBoxLayout(hostBanner_);
    line->setContentsMargins(12, 12, 12, 12);
    auto* symbol =
        new SymbolView("exclamationmark.triangle", 16, Style::label(Style::Label::primary), hostBanner_);
    symbol->setFixedSize(16, 16);
    line->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* text = new QLabel(kHostNotAnswering, hostBanner_);
    text->setObjectName("hostNotAnsweringText");
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setFont(Style::font(Style::Text::body, QFont::DemiBold));
    line->addWidget(text, 1, Qt::AlignVCenter);
  }
  hostBanner_->hide();
  column->addWidget(hostBanner_);

  auto* hostedText = new QLabel(kHostedBanner);
  hostedText->setObjectName("hostedTitle");
  hostedText->setTextFormat(Qt::PlainText);
  hostedText->setFont(Style::font(Style::Text::body, QFont::DemiBold));
  hostedBanner_ = row("hostedBanner", hostedText, true);

  auto* sharedText = new QWidget;
  auto* lines = new QVBoxLayout(sharedText);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(2);
  auto* sharedTitle = new QLabel(kSharedBanner, sharedText);
  sharedTitle->setObjectName("sharedTitle");
  sharedTitle->setTextFormat(Qt::PlainText);
  sharedTitle->setFont(Style::font(Style::Text::body, QFont::DemiBold));
  lines->addWidget(sharedTitle);
  auto* caption = new MiddleElidedText(sharedText);
  caption->setObjectName("sharedCaption");
  caption->setFont(Style::font(Style::Text::caption));
  lines->addWidget(caption);
  sharedCaption_ = caption;
  sharedBanner_ = row("sharedBanner", sharedText, false);

  layout->addWidget(banners);
}

void ContentView::syncBanners() {
  // The host-unavailable page says more than the banner would.
  const bool silent = model_.hostNotAnswering() && !model_.hostFailure();
  if (hostBanner_->isHidden() == silent) {
    // Spoken as it appears, wherever the focus is; the focus stays put.
    notifyAsItChanges(hostBanner_, silent ? QString(kHostNotAnswering) : QString());
    hostBanner_->setVisible(silent);
  }
  // A banner dealt with goes as its sheet opens: the focus on its button
  // goes into the page below it, not on to the next stop in the window's
  // order, the sidebar, where it would also come back to from the sheet.
  const auto showBanner = [this](QWidget* banner, bool shown) {
    if (banner->isHidden() != shown) return;
    if (!shown) {
      QWidget* focus = window()->focusWidget();
      if (focus && banner->isAncestorOf(focus)) focusFirstStop(layers_->currentWidget());
    }
    banner->setVisible(shown);
  };
  const bool hosted = model_.pendingHostedSkill().has_value();
  showBanner(hostedBanner_, hosted);
  const auto& shared = model_.pendingSharedSkill();
  if (shared) {
    const std::string folder = shared->folder.empty() ? std::string(kRepositoryRoot) : shared->folder;
    static_cast<MiddleElidedText*>(sharedCaption_)
        ->setText(QString::fromStdString(shared->repository + " \u00B7 " + folder));
  }
  showBanner(sharedBanner_, shared.has_value());
}

void ContentView::reviewBanner(bool hosted) {
  if (hosted ? !model_.pendingHostedSkill() : !model_.pendingSharedSkill()) return;
  if (Sheets::keyWindowHasSheet()) return;
  if (!model_.permitNavigation()) return;
  if (hosted) {
    // Copied first: clearing the pending field must not take the link along.
    const auto link = model_.pendingHostedSkill();
    if (!link) return;
    model_.setHostedSkill(link);
    model_.setPendingHostedSkill(std::nullopt);
  } else {
    const auto link = model_.pendingSharedSkill();
    if (!link) return;
    model_.setSharedSkill(link);
    model_.setPendingSharedSkill(std::nullopt);
  }
}

}  // namespace ruroz

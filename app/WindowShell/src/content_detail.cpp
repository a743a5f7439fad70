// The split view: the sidebar, the detail column with its kept layers and
// the page of the current place, and the inspector column.
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSplitter>
#include <QStackedWidget>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "ruroz_app_core/library_model.h"
#include "ruroz_window_shell/app_sidebar.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/content_view.h"

namespace ruroz {
namespace {

// A column that asks the splitter for its ideal width when it first shows.
class Column final : public QWidget {
 public:
  Column(int ideal, QWidget* parent) : QWidget(parent), ideal_(ideal) {}
  QSize sizeHint() const override { return {ideal_, QWidget::sizeHint().height()}; }

 private:
  int ideal_;
};

// A named frame holding one view, or nothing when there is none.
QWidget* frame(const char* name, QWidget* content, QWidget* parent) {
  auto* holder = new QWidget(parent);
  holder->setObjectName(name);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  if (content) layout->addWidget(content);
  return holder;
}

}  // namespace

void ContentView::buildSplit() {
  split_ = new QSplitter(Qt::Horizontal, windowContent_);
  split_->setObjectName("split");
  split_->setChildrenCollapsible(false);

  sidebar_ = new AppSidebar(model_, model_.accountSync(), openSettings_, split_);
  sidebar_->setMinimumWidth(kSidebarMinimum);
  sidebar_->setMaximumWidth(kSidebarMaximum);
  split_->addWidget(sidebar_);

  // The kept layers are made once and only hidden away from their place, so
  // what the user left in them is still there on return. A hidden layer takes
  // no clicks and is out of the accessibility tree.
  detail_ = new QWidget(split_);
  detail_->setObjectName("detail");
  layers_ = new QStackedLayout(detail_);
  layers_->setContentsMargins(0, 0, 0, 0);
  skillsLayer_ = frame("skillsLayer", views_.skillsPlace ? views_.skillsPlace(model_, openSettings_) : nullptr, detail_);
  discoverLayer_ = frame("discoverLayer", views_.discovery ? views_.discovery(model_, openSettings_) : nullptr, detail_);
  pageLayer_ = frame("pageLayer", nullptr, detail_);
  pageNamed(skillsLayer_, QStringLiteral("Skills"));
  pageNamed(discoverLayer_, QStringLiteral("Discover"));
  layers_->addWidget(skillsLayer_);
  layers_->addWidget(discoverLayer_);
  layers_->addWidget(pageLayer_);
  split_->addWidget(detail_);

  inspector_ = new Column(kInspectorIdeal, split_);
  inspector_->setObjectName("inspector");
  inspector_->setMinimumWidth(kInspectorMinimum);
  inspector_->setMaximumWidth(kInspectorMaximum);
  auto* inspectorLayout = new QVBoxLayout(inspector_);
  inspectorLayout->setContentsMargins(0, 0, 0, 0);
  inspector_->hide();
  split_->addWidget(inspector_);

  split_->setStretchFactor(0, 0);
  split_->setStretchFactor(1, 1);
  split_->setStretchFactor(2, 0);
  split_->setSizes({kSidebarIdeal, 1000, kInspectorIdeal});
}

void ContentView::placeChanged() {
  const AppPlace::Kind previous = lastPlace_;
  lastPlace_ = model_.place().kind();
  if (lastPlace_ != AppPlace::Kind::skills) model_.setShowInspector(false);
  showPage();
  if (!sidebar_->choosingRow()) enterPage();
  // The account page may have changed what the library holds.
  if (previous == AppPlace::Kind::sync && lastPlace_ != AppPlace::Kind::sync) model_.refresh(std::nullopt, false);
}

QWidget* ContentView::makePage() {
  auto subPage = [this](const char* title, const ViewCatalogue::Page& slot) -> QWidget* {
    QWidget* content = slot ? slot(model_) : nullptr;
    if (!content) return nullptr;
    return new SubPage(title, kBackToSkills, model_, content);
  };
  const AppPlace& place = model_.place();
  switch (place.kind()) {
    case AppPlace::Kind::skills:
    case AppPlace::Kind::discover:
      return nullptr;
    case AppPlace::Kind::updates: {
      if (!views_.updatesInbox) return nullptr;
      return new SubPage(kUpdatesTitle, kBackToSkills, model_, views_.updatesInbox(model_, openSettings_));
    }
    case AppPlace::Kind::removed:
      return subPage(kRemovedTitle, views_.removed);
    case AppPlace::Kind::plugins:
      return subPage(kPluginsTitle, views_.plugins);
    case AppPlace::Kind::sync: {
      QWidget* page = views_.accountSync ? views_.accountSync(model_, model_.accountSync()) : nullptr;
      if (page) {
        page->setBackgroundRole(QPalette::Window);
        page->setAutoFillBackground(true);
      }
      return page;
    }
    case AppPlace::Kind::group:
      return views_.groupPlace ? views_.groupPlace(model_, model_.accountSync(), place.groupID()) : nullptr;
  }
  return nullptr;
}

// The page of the place is made afresh on every move: a group page belongs to
// its one group, and the others start from their own state each visit.
void ContentView::showPage() {
  if (QWidget* old = page_) {
    // Later: the move may come from one of the old page's own handlers.
    page_ = nullptr;
    pageLayer_->layout()->removeWidget(old);
    old->hide();
    old->deleteLater();
  }
  if (QWidget* page = makePage()) {
    page_ = page;
    if (!page->accessibleName().isEmpty()) pageNamed(page, page->accessibleName());
    page->setParent(pageLayer_);
    pageLayer_->layout()->addWidget(page);
  }
  // Without a page the layer adds nothing to the column, not even width.
  pageLayer_->setMinimumWidth(page_ ? kPageMinimumWidth : 0);

  QWidget* layer = pageLayer_;
  if (model_.place().kind() == AppPlace::Kind::skills) layer = skillsLayer_;
  else if (model_.place().kind() == AppPlace::Kind::discover) layer = discoverLayer_;
  layers_->setCurrentWidget(layer);
}

namespace {

// Takes the focus into a page a command opened. A page often fills after it
// shows: its rows come from the host, a placeholder gives way to them, and
// widgets added to a shown layout show a turn later. So while only the way
// back could take the focus, or the control that took it went as the page
// filled, the entry tries again each tick; the way back takes the focus only
// when nothing else came in time. A focus the user moved is left alone.
class PageEntry final : public QObject {
 public:
  static constexpr std::chrono::milliseconds kTick{50};
  // How long a page may take to offer more than the way back.
  static constexpr std::chrono::milliseconds kFilling{1500};
  // How long the control given the focus is watched for going.
  static constexpr std::chrono::milliseconds kWatched{3000};

  PageEntry(QWidget* page, QWidget* back) : QObject(page), page_(page), back_(back) {
    started_.start();
    // A key or a click from now on is the user's own move.
    qApp->installEventFilter(this);
    // On the next turn first: a popover that asked for the move gives the
    // focus back as it closes.
    QTimer::singleShot(0, this, [this] {
      // Qt hands the focus of a control hidden with the old layer (the
      // Skills page's list) to the next in the chain, often the new page's
      // way back: that is no place the user chose.
      QWidget* focus = QApplication::focusWidget();
      if (focus != back_ && page_->isAncestorOf(focus)) return finish();
      tick();
      if (finished_) return;
      timer_ = new QTimer(this);
      connect(timer_, &QTimer::timeout, this, &PageEntry::tick);
      timer_->start(kTick);
    });
  }

 private:
  void tick() {
    // Its deletion comes later than its end: a tick due meanwhile would take
    // the focus from where the user or the page's own work has put it since.
    if (finished_) return;
    const auto elapsed = std::chrono::milliseconds(started_.elapsed());
    if (!page_->isVisible()) return finish();
    QWidget* focus = QApplication::focusWidget();
    if (placed_) {
      const bool stays = placed_->isVisible() && placed_->isEnabled();
      // The user moved on, or the control held the focus long enough.
      if (stays && (focus != placed_ || elapsed >= kWatched)) return finish();
      if (stays) return;
    } else if (tookFocus_) {
      // The control that had the focus is gone, and Qt handed it on: to a
      // control of the page other than the way back, which is where it
      // would have gone, or elsewhere, from where it is taken again.
      if (focus && focus != back_ && page_->isAncestorOf(focus)) return finish();
    }
    if (elapsed >= kWatched) return finish();
    const bool lastChance = elapsed >= kFilling;
    if (!focusFirstStop(page_, back_, lastChance)) return;
    placed_ = QApplication::focusWidget();
    tookFocus_ = true;
    if (placed_ == back_) finish();
  }
  void finish() {
    finished_ = true;
    if (timer_) timer_->stop();
    qApp->removeEventFilter(this);
    deleteLater();
  }
  bool eventFilter(QObject*, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress && type != QEvent::ShortcutOverride) return false;
    // Once the entry is under way, over at once: no tick comes between the
    // user's move and its end. The key that asked for the move (before the
    // first tick) still lets the page be entered.
    if (timer_) {
      finished_ = true;
      timer_->stop();
    }
    QTimer::singleShot(0, this, &PageEntry::finish);
    return false;
  }

  QWidget* page_;
  QPointer<QWidget> back_;
  QPointer<QWidget> placed_;
  bool tookFocus_ = false;
  bool finished_ = false;
  QTimer* timer_ = nullptr;
  QElapsedTimer started_;
};

}  // namespace

// A move made by a command (a menu, a shortcut, a button, "Sync Details…")
// takes the focus into the page it opens, whose name a screen reader then
// says with the control: left on the sidebar or the old page, the focus
// would say nothing of the move. A move along the sidebar's rows leaves the
// focus on them. On the next turn: a popover that asked for the move gives
// the focus back as it closes.
void ContentView::enterPage() {
  QWidget* layer = layers_->currentWidget();
  QPointer<QWidget> page = layer == pageLayer_ ? page_.data() : layer;
  if (!page) return;
  auto* subPage = qobject_cast<SubPage*>(page.data());
  new PageEntry(page, subPage ? subPage->backButton() : nullptr);
}

void ContentView::syncInspector() {
  const bool shown = inspectorShown();
  if (inspector_->isHidden() == shown) inspector_->setVisible(shown);
  // A hidden column is brought up to date when it shows again.
  if (!shown) return;
  std::optional<Skill> skill = model_.selected();
  if (inspectorBuilt_ && skill == inspected_) return;
  if (QWidget* old = inspectorContent_) {
    inspectorContent_ = nullptr;
    inspector_->layout()->removeWidget(old);
    old->hide();
    old->deleteLater();
  }
  QWidget* content = skill && views_.skillInspector ? views_.skillInspector(model_, *skill) : nullptr;
  if (!content) content = new CenteredEmptyState(kInspectorEmptyTitle, kInspectorEmptySymbol, kInspectorEmptyText);
  content->setParent(inspector_);
  inspector_->layout()->addWidget(content);
  content->show();
  inspectorContent_ = content;
  inspected_ = std::move(skill);
  inspectorBuilt_ = true;
}

}  // namespace ruroz

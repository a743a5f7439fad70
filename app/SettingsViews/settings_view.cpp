#include "settings_view.h"

#include <QApplication>
#include <QEvent>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <utility>

#include "Sheets/removed_view.h"
#include "background_sync_section.h"
#include "brand.h"
#include "management_tabs.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/spoken_controls.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"
#include "settings_tabs.h"
#include "setup_health_view.h"

namespace ruroz {

namespace {

constexpr int kSymbolSide = 16;

const char* pageName(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::general:
      return "generalTab";
    case SettingsTab::library:
      return "libraryTab";
    case SettingsTab::setup:
      return "setupTab";
    case SettingsTab::sources:
      return "sourcesTab";
    case SettingsTab::removed:
      return "removedTab";
    case SettingsTab::connections:
      return "connectionsTab";
    case SettingsTab::updates:
      return "updatesTab";
  }
  return "";
}

}  // namespace

const char* SettingsView::label(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::general:
      return "General";
    case SettingsTab::library:
      return "Library";
    case SettingsTab::setup:
      return "Library Setup";
    case SettingsTab::sources:
      return "Sources";
    case SettingsTab::removed:
      return "Removed";
    case SettingsTab::connections:
      return "Import";
    case SettingsTab::updates:
      return "Updates";
  }
  return "";
}

const char* SettingsView::symbol(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::general:
      return "gearshape";
    case SettingsTab::library:
      return "square.stack.3d.up";
    case SettingsTab::setup:
      return "checkmark.shield";
    case SettingsTab::sources:
      return "tray.2";
    case SettingsTab::removed:
      return "trash";
    case SettingsTab::connections:
      return "square.and.arrow.down";
    case SettingsTab::updates:
      return "arrow.down.circle";
  }
  return "";
}

SettingsView::SettingsView(LibraryModel& model, SettingsRouter& router, Surroundings surroundings, QWidget* parent)
    : QWidget(parent), model_(model), router_(router), tabs_(new QTabWidget(this)) {
  setObjectName(QStringLiteral("settingsView"));
  tabs_->setObjectName(QStringLiteral("settingsTabs"));
  setFixedSize(kWidth, kHeight);
  returnPressesFocusedButton(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tabs_);

  const auto focus = [] { focusLibraryWindow(); };
  auto showWelcome = [this] {
    model_.setWelcomeRequested(true);
    focusLibraryWindow();
  };
  const auto service = surroundings.backgroundSync ? surroundings.backgroundSync() : std::nullopt;
  for (SettingsTab tab : allSettingsTabs) {
    QWidget* page = nullptr;
    switch (tab) {
      case SettingsTab::general:
        page = new GeneralTab(model_, service, focus);
        break;
      case SettingsTab::library:
        page = new LibraryTab(model_);
        break;
      case SettingsTab::setup:
        page = new SetupHealthView(model_, showWelcome, true);
        break;
      case SettingsTab::sources:
        page = new SourcesTab(model_);
        break;
      case SettingsTab::removed:
        page = new RemovedView(model_, true);
        break;
      case SettingsTab::connections:
        page = new ImportTab(model_, focus);
        break;
      case SettingsTab::updates:
        page = new UpdatesTab(model_, focus, surroundings.appUpdates);
        break;
    }
    page->setObjectName(QString::fromLatin1(pageName(tab)));
    // Ctrl+Tab takes the focus into the next tab's page: the page is heard
    // by the tab's name as the focus comes into it.
    pageNamed(page, QString::fromLatin1(label(tab)));
    tabs_->addTab(page, Symbols::icon(symbol(tab)), QString::fromLatin1(label(tab)));
  }

  // Ctrl+Tab and Ctrl+Shift+Tab go to the next and the previous tab from
  // anywhere in the window: a control that takes typed keys (a combo box
  // searching its items) would otherwise keep them from the tabs.
  const auto step = [this](int by) {
    const int count = tabs_->count();
    if (count == 0) return;
    tabs_->setCurrentIndex((tabs_->currentIndex() + by + count) % count);
    if (!QApplication::focusWidget()) tabs_->tabBar()->setFocus(Qt::TabFocusReason);
  };
  for (const auto& [keys, by] : {std::pair{QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
                                 std::pair{QKeySequence(Qt::CTRL | Qt::Key_Backtab), -1},
                                 std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1}}) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [step, by] { step(by); });
  }

  applyTint();
  drawTabSymbols();
  // The tab follows the router, and choosing a tab writes the router.
  showTab();
  connect(&router_, &SettingsRouter::tabChanged, this, &SettingsView::showTab);
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(allSettingsTabs.size())) router_.setTab(allSettingsTabs[index]);
  });

  // The one observer that saves every control of every tab. The model
  // signals only a change of value.
  applyAppearance();
  connect(&model_, &LibraryModel::settingsChanged, this, [this] {
    model_.persistSettings();
    applyAppearance();
  });
}

void SettingsView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
    applyTint();
    drawTabSymbols();
  }
}

void SettingsView::applyTint() {
  QPalette tinted = palette();
  const QColor accent = Brand::accent(tinted);
  if (tinted.isBrushSet(QPalette::Active, QPalette::Highlight) && tinted.color(QPalette::Highlight) == accent) return;
  tinted.setColor(QPalette::Highlight, accent);
  setPalette(tinted);
}

void SettingsView::drawTabSymbols() {
  // Silhouettes in the palette's text colour, so the symbols stay visible
  // in a dark appearance.
  const QColor color = palette().color(QPalette::WindowText);
  for (std::size_t i = 0; i < allSettingsTabs.size(); ++i)
    tabs_->setTabIcon(static_cast<int>(i),
                      QIcon(Symbols::pixmap(symbol(allSettingsTabs[i]), kSymbolSide, color, devicePixelRatioF())));
}

void SettingsView::applyAppearance() {
  const std::string& appearance = model_.settings().appearance;
  if (appearance_ == appearance) return;
  appearance_ = appearance;
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) Style::applyAppearance(*app, appearance);
}

void SettingsView::showTab() {
  for (std::size_t i = 0; i < allSettingsTabs.size(); ++i)
    if (allSettingsTabs[i] == router_.tab()) tabs_->setCurrentIndex(static_cast<int>(i));
}

void SettingsView::focusLibraryWindow() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // A closed window stays closed.
    if (window->objectName() != QLatin1StringView(kLibraryWindow) || !window->isVisible()) continue;
    if (window->isMinimized()) window->showNormal();
    window->raise();
    window->activateWindow();
    // Its open sheets stay above it, as a window manager keeps a window's
    // dialogs; the last one takes the keyboard.
    for (QWidget* sheet : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!sheet->isWindow() || !sheet->isVisible()) continue;
      sheet->raise();
      sheet->activateWindow();
    }
    return;
  }
}

}  // namespace ruroz

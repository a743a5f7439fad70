#include "ruroz_window_shell/content_view.h"

#include <QDialog>
#include <QMessageBox>
#include <QVBoxLayout>

#include "ruroz_app_core/library_model.h"
#include "ruroz_window_shell/app_sidebar.h"
#include "ruroz_window_shell/window_tick.h"

namespace ruroz {

ContentView::ContentView(LibraryModel& model, ViewCatalogue views, std::function<void()> openSettings,
                         QWidget* parent)
    : QWidget(parent),
      model_(model),
      views_(std::move(views)),
      openSettings_(std::move(openSettings)),
      tick_(std::make_unique<WindowTick>(model)) {
  setObjectName("content");
  auto* layout = new QVBoxLayout(this);
  sidebar_ = new AppSidebar(model_, model_.accountSync(), openSettings_, this);
  layout->addWidget(sidebar_);
}

ContentView::~ContentView() = default;

ContentView::Content ContentView::content() const { return Content::split; }

bool ContentView::inspectorShown() const { return false; }

void ContentView::setInspectorShown(bool shown) { model_.setShowInspector(shown); }

bool ContentView::skillsViewActive() const { return false; }

QDialog* ContentView::sheet(Sheet which) const { return sheets_[static_cast<std::size_t>(which)]; }

void ContentView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  tick_->start();
}

}  // namespace ruroz

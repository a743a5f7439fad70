#include "discovery_view.h"

#include <QDialog>
#include <QVBoxLayout>

#include "GitHub/github_preview.h"
#include "ruroz_app_core/library_model.h"

namespace ruroz {

DiscoveryView::DiscoveryView(LibraryModel& model, bool pluginsOnly, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent),
      model_(model),
      pluginsOnly_(pluginsOnly),
      onBack_(std::move(onBack)),
      catalogue_(new DiscoveryModel(this)) {
  setObjectName(pluginsOnly ? "pluginCatalogue" : "discoverPane");
  list_.pluginsOnly = pluginsOnly;
  // A bare detail column until the pane's layout is in.
  auto* column = new QVBoxLayout(this);
  auto* holder = new QWidget(this);
  holder->setObjectName("detailColumn");
  detailColumn_ = new QVBoxLayout(holder);
  column->addWidget(holder);
}

DiscoveryView::~DiscoveryView() { cleanup(); }

std::optional<DiscoveryEntry> DiscoveryView::item() const {
  return selectedItem(catalogue_->entries(), list_.selected);
}

std::vector<DiscoveryEntry> DiscoveryView::variants() const { return ruroz::variants(catalogue_->entries(), list_.selected); }

bool DiscoveryView::imported() const { return ruroz::imported(item(), model_.presentations()); }

void DiscoveryView::setQuery(std::string) {}
void DiscoveryView::setSource(std::string) {}
void DiscoveryView::setSelected(std::optional<std::string> id) {
  if (id == list_.selected) return;
  list_.selected = std::move(id);
  selectionChanged();
  stateChanged();
}

void DiscoveryView::showMore() {}

void DiscoveryView::selectionChanged() {
  cleanup();
  state_.error.reset();
  state_.message.reset();
  state_.agents = SkillAgentSelection{true, true};
  const auto current = item();
  if (current && current->skill) {
    fetch();
  } else if (current && current->plugin) {
    inspect(*current->plugin);
  }
}

void DiscoveryView::cleanup() {
  task_.cancel();
  state_.loading = false;
  // Dropping the copy removes the preview's temporary folder.
  state_.previewCopy.reset();
  state_.remoteInspection.reset();
  state_.pluginInspection.reset();
  state_.preview.reset();
  state_.hostReview.reset();
  state_.installName.clear();
  state_.nameTaken = false;
  state_.pluginPreview.reset();
  state_.overlaps.clear();
  state_.document.reset();
}

void DiscoveryView::reload() { tasks_.start(catalogue_->reload(model_, pluginsOnly_, false)); }
void DiscoveryView::openTarget() {}
std::string DiscoveryView::confirmationMessage(const AgentPlugin&, bool) { return {}; }
void DiscoveryView::showSources() {}
void DiscoveryView::showImport() {}
void DiscoveryView::showInstalled() {}
void DiscoveryView::showDuplicate(const SkillOverlap&) {}
void DiscoveryView::showRemote() {}
void DiscoveryView::confirmInstall() {}
void DiscoveryView::acceptRemote(PluginInspection, std::string) {}
void DiscoveryView::showEvent(QShowEvent* event) { QWidget::showEvent(event); }
void DiscoveryView::hideEvent(QHideEvent* event) { QWidget::hideEvent(event); }
void DiscoveryView::stateChanged() {
  while (QLayoutItem* old = detailColumn_->takeAt(0)) {
    if (QWidget* widget = old->widget()) widget->deleteLater();
    delete old;
  }
  if (const auto current = item()) detailColumn_->addWidget(detail(*current, detailColumn_->parentWidget()));
}
void DiscoveryView::setInstalling(bool installing) { state_.installing = installing; }
void DiscoveryView::setError(std::optional<std::string> error) { state_.error = std::move(error); }
void DiscoveryView::setMessage(std::optional<std::string> message) { state_.message = std::move(message); }

}  // namespace ruroz

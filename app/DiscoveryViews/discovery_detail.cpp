#include "GitHub/github_preview.h"
#include "discovery_view.h"
#include "ruroz_app_core/library_model.h"

namespace ruroz {

QWidget* DiscoveryView::detail(const DiscoveryEntry&, QWidget* parent) { return new QWidget(parent); }
QWidget* DiscoveryView::installAction(const DiscoveryEntry&, QWidget* parent) { return new QWidget(parent); }
QWidget* DiscoveryView::skillBody(const CatalogSkill&, QWidget* parent) { return new QWidget(parent); }
void DiscoveryView::fetch() {}
void DiscoveryView::addSkill() {}
void DiscoveryView::copySkillLink() {}
std::optional<QUrl> DiscoveryView::sourceURL(const std::string&) { return std::nullopt; }

tasks::Task<void> DiscoveryView::runFetch(HostLibrary, HostLibrary::GitHubSource, std::optional<std::string>,
                                          std::optional<std::string>) {
  co_return;
}

tasks::Task<void> DiscoveryView::runAdd(HostLibrary, HostGitHubReview, bool, bool, std::string) { co_return; }

}  // namespace ruroz

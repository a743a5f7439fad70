#include "community_discovery_view.h"

#include <QDialog>

#include "ruroz_app_core/library_model.h"

namespace ruroz {

CommunityDiscoveryView::CommunityDiscoveryView(LibraryModel& model, std::unique_ptr<CommunityBrowser> browser,
                                               QWidget* parent)
    : QWidget(parent), model_(model), browser_(std::move(browser)) {
  setObjectName("communitySection");
}

CommunityDiscoveryView::~CommunityDiscoveryView() = default;

void CommunityDiscoveryView::setSegment(std::string segment) { segment_ = std::move(segment); }

std::vector<Skill> CommunityDiscoveryView::installed(const CommunityReference&) const { return {}; }

std::string CommunityDiscoveryView::referenceTitle(const CommunityReference&) { return {}; }

}  // namespace ruroz

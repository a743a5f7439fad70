#include "community_discovery_view.h"

#include <QAbstractButton>
#include <QDialog>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <functional>
#include <utility>

#include "Directory/skill_directory_view.h"
#include "pages/public_groups_view.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/build_environment.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {
namespace {

constexpr int kCommunitySpacing = 16;
constexpr int kCommunityPadding = 24;
constexpr int kSegmentPadding = 28;
constexpr std::string_view kSkillsPath = "skills";
constexpr std::string_view kCommunityPath = "community";

// What the directory reads when no client could be made at all: every page
// fails with the origin refusal. The production origin is a plain https
// origin, so this stands in only for a build configured wrongly.
class NoDirectory final : public SkillDirectoryService {
 public:
  std::expected<DirectoryPage, CommunityFailure> skills(const std::string&, DirectoryFilter,
                                                        const std::optional<std::string>&,
                                                        std::stop_token) const override {
    return std::unexpected(CommunityError::invalidOrigin());
  }
};

// A notice in the middle of the segment with its website link below it.
QWidget* notice(std::string_view title, const char* symbol, std::string_view description, QPushButton* link,
                const char* name, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(name);
  auto* column = flushColumn(box, 12);
  column->addWidget(new CenteredEmptyState(qtext(title), QString::fromUtf8(symbol), qtext(description), box), 1);
  link->setParent(box);
  column->addWidget(link, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

// A segment that tells when it comes on screen and when it leaves it.
class Segment final : public QWidget {
 public:
  using QWidget::QWidget;
  std::function<void()> shown;
  std::function<void()> hidden;

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    if (!event->spontaneous() && shown) shown();
  }
  void hideEvent(QHideEvent* event) override {
    QWidget::hideEvent(event);
    if (!event->spontaneous() && hidden) hidden();
  }
};

std::string productionWebsite(std::string_view path) {
  return MacBuildEnvironment(MacBuildEnvironment::production).website(path);
}

}  // namespace

CommunityDiscoveryView::CommunityDiscoveryView(LibraryModel& model, std::unique_ptr<CommunityBrowser> browser,
                                               QWidget* parent)
    : QWidget(parent), model_(model), browser_(std::move(browser)) {
  setObjectName("communitySection");
  inDiscover_ = model_.place().kind() == AppPlace::Kind::discover;

  // A refused origin leaves the section without a client; the refusal is
  // not shown, the "Skills" notice says enough.
  const AccountConfiguration& configuration = model_.accountSync().configuration();
  auto client = CommunityClient::make(configuration.issuer().toString().toStdString());
  directoryEnabled_ = configuration.enabled() && client.has_value();
  std::shared_ptr<const SkillDirectoryService> service;
  if (client) {
    service = std::make_shared<CommunityClient>(*client);
  } else if (auto fallback = CommunityClient::make(MacBuildEnvironment(MacBuildEnvironment::production).origin())) {
    service = std::make_shared<CommunityClient>(std::move(*fallback));
  } else {
    service = std::make_shared<NoDirectory>();
  }
  directory_ = std::make_unique<SkillDirectoryBrowser>(std::move(service));
#ifdef RUROZ_COMMUNITY_SETUPS
  if (!browser_ && client) browser_ = std::make_unique<CommunityBrowser>(std::make_unique<CommunityClient>(*client));
#endif

  auto* column = flushColumn(this, kCommunitySpacing);
  column->setContentsMargins(kCommunityPadding, kCommunityPadding, kCommunityPadding, kCommunityPadding);
  const std::vector<std::pair<QString, const char*>> items = {
      {qtext(kSkills), "skills"}, {qtext(kSetups), "setups"}, {qtext(kGroups), "groups"}};
  int pickerWidth = 0;
  for (const auto& [text, name] : items) pickerWidth += fontMetrics().horizontalAdvance(text) + kSegmentPadding;
  QWidget* picker = segmentedPicker(qtext(kBrowse), items, pickerWidth, pickerSegments_, this);
  picker->setObjectName("communityPicker");
  const std::string_view values[] = {kSkills, kSetups, kGroups};
  for (std::size_t i = 0; i < pickerSegments_.size(); ++i)
    connect(pickerSegments_[i], &QAbstractButton::toggled, this, [this, value = values[i]](bool on) {
      if (on && segment_ != value) setSegment(std::string(value));
    });
  column->addWidget(picker, 0, Qt::AlignLeft);
  segments_ = new QStackedWidget(this);
  segments_->setObjectName("communitySegments");
  column->addWidget(segments_, 1);

  connect(&model_, &LibraryModel::placeChanged, this, &CommunityDiscoveryView::placeChanged);
  connect(&model_, &LibraryModel::communityGroupsRequestedChanged, this, &CommunityDiscoveryView::takeGroupsRequest);
  connect(&model_, &LibraryModel::focusSearchChanged, this, &CommunityDiscoveryView::focusSearchChanged);
  setSegment(std::string(kSkills));
  takeGroupsRequest();
}

// "Your Groups" with no groups of the account's own leads here: to the
// groups, whatever segment or setup was shown before.
void CommunityDiscoveryView::takeGroupsRequest() {
  if (!model_.communityGroupsRequested()) return;
  model_.setCommunityGroupsRequested(false);
  setSegment(std::string(kGroups));
}

CommunityDiscoveryView::~CommunityDiscoveryView() {
  // The segments go first, while the browsers they call on are still here;
  // nothing the models send on the way reaches the half-gone view.
  QObject::disconnect(&model_, nullptr, this, nullptr);
  if (browser_) QObject::disconnect(browser_.get(), nullptr, this, nullptr);
  delete reviewSheet_;
  delete segments_;
}

void CommunityDiscoveryView::setSegment(std::string segment) {
  if (segment != kSkills && segment != kGroups) segment = std::string(kSetups);
  segment_ = std::move(segment);
  const int index = segment_ == kSkills ? 0 : segment_ == kSetups ? 1 : 2;
  pickerSegments_[index]->setChecked(true);
  QWidget* shown = index == 0 ? skillsSegment() : index == 1 ? setupsSegment() : groupsSegment();
  segments_->setCurrentWidget(shown);
}

QWidget* CommunityDiscoveryView::skillsSegment() {
  if (skills_) return skills_;
  skills_ = new QWidget(segments_);
  skills_->setObjectName("skillsSegment");
  auto* column = flushColumn(skills_, 0);
  if (directoryEnabled_) {
    column->addWidget(new SkillDirectoryView(model_, *directory_, skills_));
  } else {
    QPushButton* link = linkButton(qtext(kSkillsWebsiteLink), "skillsWebsiteLink", skills_);
    connect(link, &QPushButton::clicked, this, [this] { openAddress(productionWebsite(kSkillsPath)); });
    column->addWidget(
        notice(kSkillsUnavailableTitle, "sparkles", kSkillsUnavailableText, link, "skillsUnavailable", skills_));
  }
  segments_->addWidget(skills_);
  return skills_;
}

QWidget* CommunityDiscoveryView::groupsSegment() {
  if (groups_) return groups_;
  groups_ = new QWidget(segments_);
  groups_->setObjectName("groupsSegment");
  auto* groups = new PublicGroupsView(model_, model_.accountSync(), groups_);
  // Made when first shown, after the rest of the window: Tab from the picker
  // comes to it first.
  groups->followInTabOrder(pickerSegments_.front()->parentWidget());
  flushColumn(groups_, 0)->addWidget(groups);
  segments_->addWidget(groups_);
  return groups_;
}

QWidget* CommunityDiscoveryView::setupsSegment() {
  if (setups_) return setups_;
  auto* segment = new Segment(segments_);
  setups_ = segment;
  setups_->setObjectName("setupsSegment");
  auto* column = flushColumn(setups_, kCommunitySpacing);
  QLabel* intro = plainLabel(qtext(kSetupsIntro), "setupsIntro", setups_);
  intro->setWordWrap(true);
  Style::setLabelColor(intro, Style::Label::secondary);
  column->addWidget(intro);
  if (browser_) {
    column->addWidget(setups(setups_), 1);
    segment->shown = [this] { segmentShown(); };
    segment->hidden = [this] { segmentHidden(); };
  } else {
    // Without a browser nothing is asked of the service.
    QPushButton* link = linkButton(qtext(kCommunityWebsiteLink), "communityWebsiteLink", setups_);
    connect(link, &QPushButton::clicked, this, [this] { openAddress(productionWebsite(kCommunityPath)); });
    column->addWidget(
        notice(kSetupsUnavailableTitle, "person.2", kSetupsUnavailableText, link, "setupsUnavailable", setups_), 1);
  }
  segments_->addWidget(setups_);
  return setups_;
}

void CommunityDiscoveryView::openAddress(const std::string& address) { model_.options().desktop->openURL(address); }

// Only a move out of Discover stops the loads; moves between other places,
// or into Discover, leave them alone.
void CommunityDiscoveryView::placeChanged() {
  const bool inDiscover = model_.place().kind() == AppPlace::Kind::discover;
  const bool left = inDiscover_ && !inDiscover;
  inDiscover_ = inDiscover;
  if (!left) return;
  directory_->cancel();
  if (browser_) browser_->cancel();
}

// "Find Skill" puts the cursor in the setup search field while the setup
// list shows; on a setup's page it moves nothing.
void CommunityDiscoveryView::focusSearchChanged() {
  if (model_.place().kind() != AppPlace::Kind::discover) return;
  if (browser_ && browser_->selected()) return;
  if (searchField_ && searchField_->isVisible()) searchField_->setFocus(Qt::ShortcutFocusReason);
}

std::vector<Skill> CommunityDiscoveryView::installed(const CommunityReference& reference) const {
  std::vector<Skill> copies;
  const auto& presentations = model_.presentations();
  for (const Skill& skill : model_.skills()) {
    const auto found = presentations.find(skill.file.string());
    if (found == presentations.end() || !found->second.repository) continue;
    // The ref is not compared: a copy tracked at another branch, tag or
    // revision of the same folder is still this reference's copy.
    if (*found->second.repository == reference.repository &&
        found->second.folder.value_or(std::string()) == reference.folder)
      copies.push_back(skill);
  }
  return copies;
}

std::string CommunityDiscoveryView::referenceTitle(const CommunityReference& reference) {
  if (reference.folder.empty()) return std::string(kRootSkill);
  return reference.folder + std::string(kSkillFileSuffix);
}

std::string CommunityDiscoveryView::byline(const CommunitySetup& setup) {
  return std::string(kSharedBy) + setup.handle + std::string(kSetupRevision) + std::to_string(setup.revision);
}

std::string CommunityDiscoveryView::sharedBy(const CommunitySetup& setup) {
  return std::string(kReferenceSharedBy) + setup.displayName + " (@" + setup.handle + ")";
}

}  // namespace ruroz

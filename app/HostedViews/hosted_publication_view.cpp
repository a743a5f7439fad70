#include "hosted_publication_view.h"

namespace ruroz {

struct HostedPublicationView::Form {};

HostedPublicationView::HostedPublicationView(PersonalSyncSession& account, std::optional<SyncCloudSkill> skill,
                                             std::shared_ptr<UserPrompts> prompts, std::shared_ptr<Desktop> desktop,
                                             QWidget* parent)
    : QDialog(parent),
      form_(std::make_unique<Form>()),
      account_(account),
      skill_(std::move(skill)),
      prompts_(std::move(prompts)),
      desktop_(std::move(desktop)) {}

HostedPublicationView::~HostedPublicationView() = default;

std::optional<SyncCloudSkill> HostedPublicationView::chosen() const { return skill_; }
std::optional<std::string> HostedPublicationView::savedSlug() const { return std::nullopt; }
bool HostedPublicationView::matchesSavedDraft(const HostedDraft&) const { return false; }
void HostedPublicationView::save() {}

}  // namespace ruroz

#include "hosted_release_view.h"

namespace ruroz {

struct HostedReleaseView::Review {};

HostedReleaseView::HostedReleaseView(LibraryModel& model, HostedSkillLink link, QWidget* parent)
    : QDialog(parent), review_(std::make_unique<Review>()), model_(model), link_(std::move(link)) {}

HostedReleaseView::~HostedReleaseView() = default;

}  // namespace ruroz

#include "enrollment_selection.h"

namespace ruroz {

EnrollmentSelection::EnrollmentSelection(PersonalSyncSession& account, Skill skill,
                                         std::optional<TrackedSource> tracked, QWidget* parent)
    : QDialog(parent), account_(account), skill_(std::move(skill)), tracked_(std::move(tracked)) {
  setObjectName("enrollmentSelection");
}

std::string EnrollmentSelection::sourceAddress(const std::string& repository) { return repository; }

}  // namespace ruroz

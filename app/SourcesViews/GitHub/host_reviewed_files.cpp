#include "GitHub/host_reviewed_files.h"

namespace ruroz {

HostReviewedFiles::HostReviewedFiles(const HostGitHubReview&, QWidget* parent) : QWidget(parent) {}

QString HostReviewedFiles::lines(const HostGitHubReview&) { return {}; }

}  // namespace ruroz

#pragma once
// The review of one exact public release: inspected through the host step by
// step until every file is verified, then shown whole (facts, every file,
// the exact bytes) with the folder name, the destination and the agents;
// installed as an independent copy only after the acknowledgement, then the
// agents set, the library listed again with the copy selected, and closed.
//
// Object names: "sheetTitle", "cancel", "linkAddress", "unavailable"
// (CenteredEmptyState), "progress", "pausedLine", "resumeDownloads",
// "releaseTitle", "releaseSummary", "publisher", "publisherProfile",
// "license", "sourceCredit", "bundleHash" (CollectionExactValue each),
// "releaseFiles" (CollectionVersionView), "folderName" (QLineEdit),
// "destination", "claude", "codex" (check boxes), "installNote",
// "acknowledged" (check box), "installRetryLine", "install", "reviewError",
// "startNewReview".
#include <QDialog>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/hosted/hosted_skill_link.h"

namespace ruroz {

class HostedReleaseView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMinimumWidth = 760;
  static constexpr int kMinimumHeight = 680;

  HostedReleaseView(LibraryModel& model, HostedSkillLink link, QWidget* parent = nullptr);
  ~HostedReleaseView() override;

  // The link under review.
  const HostedSkillLink& link() const { return link_; }

 private:
  struct Review;
  std::unique_ptr<Review> review_;
  LibraryModel& model_;
  HostedSkillLink link_;
};

}  // namespace ruroz

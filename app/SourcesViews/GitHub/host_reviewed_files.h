#pragma once
// Which files a host review of a GitHub skill brings into the library: a
// collapsed disclosure "<n> included files" over the bundle's paths in
// manifest order, executables marked, and the paths the host left out.
#include <QWidget>

#include "ruroz_native_account/host_github.h"

namespace ruroz {

class HostReviewedFiles : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaximumListHeight = 75;

  // Object names: "reviewedFilesToggle" (the disclosure's button),
  // "reviewedFiles" (the selectable list), "notSynced".
  explicit HostReviewedFiles(const HostGitHubReview& reviewed, QWidget* parent = nullptr);

  // The list's text: one line per file, "  (executable)" after executables.
  static QString lines(const HostGitHubReview& reviewed);
};

}  // namespace ruroz

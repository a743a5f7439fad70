#pragma once
// The list of skills people have published: one exact release per row,
// paged by the host's cursors (at most 1,000 releases), each opening the
// review of that release; "Publish My Skill…" opens the publication sheet
// without a skill. The discovery page embeds it as its Published section.
//
// Object names: "heading", "publishMySkill", "introduction", "unavailable"
// (CenteredEmptyState), "listError", "progress", "emptyState"
// (CenteredEmptyState), "releases" (the list; each row a button named
// "release" whose accessible name is the release's title), "refresh",
// "loadMore".
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ruroz_app_core/library_model.h"
#include "ruroz_engine_client/main_tasks.h"

namespace ruroz {

// The host asked to wait before the next page.
struct HostedDiscoveryPaused {
  std::chrono::system_clock::time_point until;
  // "Public skills are busy right now. Try again after " + the locale's
  // short time + ".".
  std::string description() const;
};

class HostedSkillsView : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::size_t kMaximumReleases = 1000;

  HostedSkillsView(LibraryModel& model, bool embedded, QWidget* parent = nullptr);
  ~HostedSkillsView() override;

  // Starts one page request: the first page after a reset, else the page
  // after the last cursor. Cancels the request running.
  void load(bool reset);

  // What is listed, for the views' tests.
  const std::vector<HostedRelease>& items() const { return items_; }
  const std::optional<std::string>& cursor() const { return cursor_; }
  bool loading() const { return loading_; }
  const std::optional<std::string>& error() const { return error_; }
  // The sheets open now, if any.
  QDialog* releaseSheet() const { return releaseSheet_; }
  QDialog* publicationSheet() const { return publicationSheet_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  LibraryModel& model_;
  bool embedded_;
  std::vector<HostedRelease> items_;
  std::optional<std::string> cursor_;
  std::vector<std::string> visited_;
  bool loading_ = false;
  std::optional<std::string> error_;
  tasks::TaskHandle task_;
  QPointer<QDialog> releaseSheet_;
  QPointer<QDialog> publicationSheet_;
};

}  // namespace ruroz

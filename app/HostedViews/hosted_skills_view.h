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
// "loadMore". Each row's property "lines" holds the four lines it shows:
// title, summary, "publisher · license" and "Exact release: <id>".
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ruroz_app_core/library_model.h"
#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/personal_sync_session.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace ruroz {

class ReleaseRows;

// The host asked to wait before the next page.
struct HostedDiscoveryPaused {
  std::chrono::system_clock::time_point until;
  // "Public skills are busy right now. Try again after " + the locale's
  // short time + ".".
  std::string description() const;
};

class CenteredEmptyState;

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
  bool serviceEnabled() const;
  // One page request for `cursor` (none: the first page).
  tasks::Task<void> fetch(std::optional<std::string> cursor);
  // Merges the page whole, or refuses it and changes nothing; the refusal's
  // text.
  std::optional<std::string> accept(PersonalSyncSession::PublicPage page, const std::optional<std::string>& requested);
  void appendRows(std::size_t first);
  void clearRows();
  void showState();
  void openRelease(std::size_t index);
  void openPublication();
  // Opens the sheet window-modal over the window; `slot` follows it until it
  // finishes.
  void present(QDialog* sheet, QPointer<QDialog>& slot);

  LibraryModel& model_;
  bool embedded_;
  std::vector<HostedRelease> items_;
  std::optional<std::string> cursor_;
  std::unordered_set<std::string> visited_;
  bool loading_ = false;
  std::optional<std::string> error_;
  tasks::TaskHandle task_;
  QPointer<QDialog> releaseSheet_;
  QPointer<QDialog> publicationSheet_;

  QWidget* unavailable_ = nullptr;
  QWidget* content_ = nullptr;
  QLabel* errorLine_ = nullptr;
  QProgressBar* progress_ = nullptr;
  CenteredEmptyState* emptyState_ = nullptr;
  QScrollArea* releases_ = nullptr;
  ReleaseRows* rows_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QPushButton* loadMore_ = nullptr;
  // Last: its tasks go before anything they touch.
  tasks::TaskScope scope_{this};
};

}  // namespace ruroz

#pragma once
// The observable model of a community setups search: the setups found so far
// for one search text, paging further, and the references of the one setup
// under review. It lives on the GUI thread; every request runs on a worker
// thread of its own through the service, and its answer comes back to the
// GUI thread, where it is applied only while the token taken when it started
// is still current, so a late answer never overwrites newer state.
//
// Each field has its own change signal, emitted only when a write changes
// the value; appending a page's setups always notifies, even when nothing
// new is appended.
#include <QObject>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "ruroz_skill_core/community/community_client.h"

namespace ruroz {

class CommunityBrowser : public QObject {
  Q_OBJECT

 public:
  explicit CommunityBrowser(std::unique_ptr<CommunityService> service, QObject* parent = nullptr);
  // Abandons the running requests and waits for their threads.
  ~CommunityBrowser() override;

  const std::vector<CommunitySetup>& setups() const { return setups_; }
  const std::optional<CommunitySetup>& selected() const { return selected_; }
  const std::optional<CommunityReferences>& detail() const { return detail_; }
  bool loading() const { return loading_; }
  bool loadingDetail() const { return loadingDetail_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& detailError() const { return detailError_; }
  const std::optional<std::string>& nextCursor() const { return nextCursor_; }
  bool truncated() const { return truncated_; }
  bool searched() const { return searched_; }
  const std::string& query() const { return query_; }

  // Starts a new search for `text` (sent as given). `pageSettled` tells when
  // its first page has been accepted, refused or dropped.
  void search(const std::string& text);
  // Loads the page after `nextCursor`; nothing while a page loads or when
  // there is no further page.
  void loadMore();
  // Makes `setup` the one under review and loads its references;
  // `detailSettled` tells when they have been accepted, refused or dropped.
  void select(const CommunitySetup& setup);
  // Abandons every running load and clears the selection; the setups shown,
  // the error and the paging state stay.
  void cancel();

 signals:
  void setupsChanged();
  void selectedChanged();
  void detailChanged();
  void loadingChanged();
  void loadingDetailChanged();
  void errorChanged();
  void detailErrorChanged();
  void nextCursorChanged();
  void truncatedChanged();
  void searchedChanged();
  void queryChanged();
  void pageSettled();
  void detailSettled();

 private:
  struct Task;
  using Token = std::uint64_t;

  void loadPage(std::optional<std::string> cursor);
  void pageArrived(Task* task, Token token, std::expected<CommunityPage, CommunityFailure> result);
  void detailArrived(Task* task, Token token, std::expected<CommunityReferences, CommunityFailure> result);
  // Starts `work` on a thread of its own; its result is handed to `done` on
  // this object's thread.
  template <class Work, class Done>
  Task* start(Work work, Done done);
  void finished(Task* task);

  template <class T>
  void assign(T& field, T value, void (CommunityBrowser::*changed)());

  std::unique_ptr<CommunityService> service_;
  std::vector<CommunitySetup> setups_;
  std::optional<CommunitySetup> selected_;
  std::optional<CommunityReferences> detail_;
  bool loading_ = false;
  bool loadingDetail_ = false;
  std::optional<std::string> error_;
  std::optional<std::string> detailError_;
  std::optional<std::string> nextCursor_;
  bool truncated_ = false;
  bool searched_ = false;
  std::string query_;

  // A token no earlier load of this browser held: a counter cannot repeat
  // within the browser's life, which is all a token is compared against.
  Token fresh() { return ++issued_; }
  Token issued_ = 0;
  Token generation_ = 0;
  Token selectionGeneration_ = 0;
  // Every request whose thread still runs; the latest page and references
  // requests are kept apart so that they can be cancelled.
  std::list<std::unique_ptr<Task>> running_;
  Task* pageTask_ = nullptr;
  Task* detailTask_ = nullptr;
};

}  // namespace ruroz

#include "ruroz_skill_core/community/community_browser.h"

#include <QMetaObject>
#include <set>

namespace ruroz {

// One request: its thread and the stop source that cancels it. The thread
// hands its result to the browser's thread and ends; the browser joins it
// there.
struct CommunityBrowser::Task {
  std::stop_source stop;
  std::thread thread;
};

CommunityBrowser::CommunityBrowser(std::unique_ptr<CommunityService> service, QObject* parent)
    : QObject(parent), service_(std::move(service)) {
  generation_ = fresh();
  selectionGeneration_ = fresh();
}

CommunityBrowser::~CommunityBrowser() {
  for (auto& task : running_) task->stop.request_stop();
  for (auto& task : running_)
    if (task->thread.joinable()) task->thread.join();
}

template <class T>
void CommunityBrowser::assign(T& field, T value, void (CommunityBrowser::*changed)()) {
  if (field == value) return;
  field = std::move(value);
  emit(this->*changed)();
}

template <class Work, class Done>
CommunityBrowser::Task* CommunityBrowser::start(Work work, Done done) {
  auto task = std::make_unique<Task>();
  Task* raw = task.get();
  running_.push_back(std::move(task));
  // The object outlives every posted result: the destructor joins the
  // threads, and Qt drops what is still queued for a destroyed receiver.
  raw->thread = std::thread([this, raw, work = std::move(work), done = std::move(done)]() mutable {
    auto result = work(raw->stop.get_token());
    QMetaObject::invokeMethod(
        this,
        [this, raw, done = std::move(done), result = std::move(result)]() mutable { done(raw, std::move(result)); },
        Qt::QueuedConnection);
  });
  return raw;
}

void CommunityBrowser::finished(Task* task) {
  if (task->thread.joinable()) task->thread.join();
  if (pageTask_ == task) pageTask_ = nullptr;
  if (detailTask_ == task) detailTask_ = nullptr;
  running_.remove_if([&](const auto& t) { return t.get() == task; });
}

void CommunityBrowser::cancel() {
  generation_ = fresh();
  selectionGeneration_ = fresh();
  if (pageTask_) pageTask_->stop.request_stop();
  if (detailTask_) detailTask_->stop.request_stop();
  assign(loading_, false, &CommunityBrowser::loadingChanged);
  assign(loadingDetail_, false, &CommunityBrowser::loadingDetailChanged);
  assign(selected_, std::optional<CommunitySetup>(), &CommunityBrowser::selectedChanged);
  assign(detail_, std::optional<CommunityReferences>(), &CommunityBrowser::detailChanged);
  assign(detailError_, std::optional<std::string>(), &CommunityBrowser::detailErrorChanged);
}

void CommunityBrowser::search(const std::string& text) {
  cancel();
  assign(setups_, std::vector<CommunitySetup>(), &CommunityBrowser::setupsChanged);
  assign(nextCursor_, std::optional<std::string>(), &CommunityBrowser::nextCursorChanged);
  assign(truncated_, false, &CommunityBrowser::truncatedChanged);
  assign(searched_, false, &CommunityBrowser::searchedChanged);
  assign(query_, text, &CommunityBrowser::queryChanged);
  loadPage(std::nullopt);
}

void CommunityBrowser::loadMore() {
  if (loading_ || !nextCursor_) return;
  loadPage(nextCursor_);
}

void CommunityBrowser::loadPage(std::optional<std::string> cursor) {
  const Token token = generation_;
  assign(loading_, true, &CommunityBrowser::loadingChanged);
  assign(error_, std::optional<std::string>(), &CommunityBrowser::errorChanged);
  const CommunityService* service = service_.get();
  pageTask_ = start([service, query = query_,
                     cursor = std::move(cursor)](std::stop_token stop) { return service->setups(query, cursor, stop); },
                    [this, token](Task* task, std::expected<CommunityPage, CommunityFailure> result) {
                      pageArrived(task, token, std::move(result));
                    });
}

void CommunityBrowser::pageArrived(Task* task, Token token, std::expected<CommunityPage, CommunityFailure> result) {
  const bool current = generation_ == token && !task->stop.stop_requested();
  finished(task);
  if (current && result) {
    std::set<std::string> shown;
    for (const auto& s : setups_) shown.insert(s.handle);
    // The set stays as it was before this page: a handle repeated inside
    // the page is kept twice, only handles shown before are dropped.
    for (auto& s : result->setups)
      if (!shown.contains(s.handle)) setups_.push_back(std::move(s));
    emit setupsChanged();
    assign(nextCursor_, std::move(result->nextCursor), &CommunityBrowser::nextCursorChanged);
    assign(truncated_, result->truncated, &CommunityBrowser::truncatedChanged);
    assign(searched_, true, &CommunityBrowser::searchedChanged);
    assign(loading_, false, &CommunityBrowser::loadingChanged);
  } else if (current) {
    assign(error_, std::optional<std::string>(describe(result.error())), &CommunityBrowser::errorChanged);
    assign(loading_, false, &CommunityBrowser::loadingChanged);
  }
  emit pageSettled();
}

void CommunityBrowser::select(const CommunitySetup& setup) {
  if (detailTask_) detailTask_->stop.request_stop();
  selectionGeneration_ = fresh();
  const Token token = selectionGeneration_;
  assign(selected_, std::optional<CommunitySetup>(setup), &CommunityBrowser::selectedChanged);
  assign(detail_, std::optional<CommunityReferences>(), &CommunityBrowser::detailChanged);
  assign(detailError_, std::optional<std::string>(), &CommunityBrowser::detailErrorChanged);
  assign(loadingDetail_, true, &CommunityBrowser::loadingDetailChanged);
  const CommunityService* service = service_.get();
  detailTask_ = start([service, setup](std::stop_token stop) { return service->references(setup, stop); },
                      [this, token](Task* task, std::expected<CommunityReferences, CommunityFailure> result) {
                        detailArrived(task, token, std::move(result));
                      });
}

void CommunityBrowser::detailArrived(Task* task, Token token,
                                     std::expected<CommunityReferences, CommunityFailure> result) {
  const bool current = selectionGeneration_ == token && !task->stop.stop_requested();
  finished(task);
  if (current && result) {
    assign(detail_, std::optional<CommunityReferences>(std::move(*result)), &CommunityBrowser::detailChanged);
    assign(loadingDetail_, false, &CommunityBrowser::loadingDetailChanged);
  } else if (current) {
    assign(detailError_, std::optional<std::string>(describe(result.error())), &CommunityBrowser::detailErrorChanged);
    assign(loadingDetail_, false, &CommunityBrowser::loadingDetailChanged);
  }
  emit detailSettled();
}

}  // namespace ruroz

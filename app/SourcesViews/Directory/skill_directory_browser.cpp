#include "Directory/skill_directory_browser.h"

#include <functional>
#include <unordered_set>
#include <utility>
#include <variant>

namespace ruroz {
namespace {

using PageResult = std::expected<DirectoryPage, CommunityFailure>;

// The awaitable of one page request, built outside the coroutine (g++ 12
// mishandles a capturing lambda inside an awaited expression).
auto requestPage(std::shared_ptr<const SkillDirectoryService> service, std::string query, DirectoryFilter filter,
                 std::optional<std::string> cursor) {
  return tasks::onWorkerThread([service = std::move(service), query = std::move(query), filter,
                                cursor = std::move(cursor)](std::stop_token stop) -> PageResult {
    return service->skills(query, filter, cursor, stop);
  });
}

}  // namespace

SkillDirectoryBrowser::SkillDirectoryBrowser(std::shared_ptr<const SkillDirectoryService> service, QObject* parent)
    : QObject(parent), service_(std::move(service)) {}

// The scope goes first (it is declared last) and abandons the page in flight;
// its worker thread ends on its own, holding the service.
SkillDirectoryBrowser::~SkillDirectoryBrowser() { task_.cancel(); }

template <class T>
void SkillDirectoryBrowser::assign(T& field, T value, void (SkillDirectoryBrowser::*changed)()) {
  if (field == value) return;
  field = std::move(value);
  emit(this->*changed)();
}

std::string SkillDirectoryBrowser::message(const CommunityFailure& failure) {
  if (const auto* own = std::get_if<CommunityError>(&failure)) return own->errorDescription();
  return std::string(offlineText);
}

void SkillDirectoryBrowser::search(const std::string& query, DirectoryFilter filter) {
  query_ = query;
  filter_ = filter;
  assign(skills_, std::vector<DirectorySkill>(), &SkillDirectoryBrowser::skillsChanged);
  assign(nextCursor_, std::optional<std::string>(), &SkillDirectoryBrowser::nextCursorChanged);
  load(std::nullopt);
}

void SkillDirectoryBrowser::loadMore() {
  if (!nextCursor_ || loading_) return;
  load(nextCursor_);
}

void SkillDirectoryBrowser::cancel() {
  task_.cancel();
  generation_ = QUuid::createUuid();
  assign(loading_, false, &SkillDirectoryBrowser::loadingChanged);
}

void SkillDirectoryBrowser::load(std::optional<std::string> cursor) {
  task_.cancel();
  generation_ = QUuid::createUuid();
  assign(loading_, true, &SkillDirectoryBrowser::loadingChanged);
  assign(error_, std::optional<std::string>(), &SkillDirectoryBrowser::errorChanged);
  task_ = scope_.start(run(std::move(cursor), generation_, query_, filter_));
}

tasks::Task<void> SkillDirectoryBrowser::run(std::optional<std::string> cursor, QUuid generation, std::string query,
                                             DirectoryFilter filter) {
  auto request = requestPage(service_, std::move(query), filter, cursor);
  PageResult result = co_await request;
  const bool stopped = co_await tasks::cancelled();
  if (stopped || generation != generation_) {
    emit loadSettled();
    co_return;
  }
  std::expected<void, CommunityFailure> outcome;
  if (result)
    outcome = accept(cursor, std::move(*result));
  else
    outcome = std::unexpected(std::move(result.error()));
  if (!outcome)
    assign(error_, std::optional<std::string>(message(outcome.error())), &SkillDirectoryBrowser::errorChanged);
  assign(loading_, false, &SkillDirectoryBrowser::loadingChanged);
  assign(searched_, true, &SkillDirectoryBrowser::searchedChanged);
  emit loadSettled();
}

std::expected<void, CommunityFailure> SkillDirectoryBrowser::accept(const std::optional<std::string>& cursor,
                                                                    DirectoryPage page) {
  // Every item of the page counts, known or not: a page that could take the
  // list past the limit is refused whole.
  if (skills_.size() + page.skills.size() > maximumSkills) return std::unexpected(CommunityError::tooLarge());
  // A service that answers a cursor with itself would page forever.
  if (cursor && page.nextCursor && *cursor == *page.nextCursor) return std::unexpected(CommunityError::tooLarge());
  // Keys known before this page are skipped; a key repeated within the page
  // is the service's to answer for.
  std::unordered_set<std::string> known;
  for (const DirectorySkill& skill : skills_) known.insert(skill.key);
  bool added = false;
  for (DirectorySkill& skill : page.skills) {
    if (known.contains(skill.key)) continue;
    skills_.push_back(std::move(skill));
    added = true;
  }
  if (added) emit skillsChanged();
  assign(nextCursor_, std::move(page.nextCursor), &SkillDirectoryBrowser::nextCursorChanged);
  return {};
}

}  // namespace ruroz

#pragma once
// The public skill directory as an observable model: the skills found for the
// last search, paged with the service's opaque cursor, and the user text of
// the last failure. It lives on the GUI thread; each page is asked for on a
// worker thread and applied back here only while the generation it started
// with is still current, so an answer to an older search or page never
// lands over a newer one. Every load and every cancel renews the generation.
//
// Each published field has its own change signal, emitted only when a write
// changes the value.
#include <QObject>
#include <QUuid>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_skill_core/community/community_client.h"

namespace ruroz {

class SkillDirectoryBrowser : public QObject {
  Q_OBJECT

 public:
  // The list never holds more skills than this.
  static constexpr std::size_t maximumSkills = 1000;
  // What a failure without a description of its own shows: a transfer that
  // never reached the catalogue.
  static constexpr std::string_view offlineText =
      "Discover needs an internet connection. Your library works as normal.";

  // The service is shared with the worker threads of the pages in flight,
  // which may end after the browser.
  explicit SkillDirectoryBrowser(std::shared_ptr<const SkillDirectoryService> service, QObject* parent = nullptr);
  ~SkillDirectoryBrowser() override;

  const std::vector<DirectorySkill>& skills() const { return skills_; }
  const std::optional<std::string>& nextCursor() const { return nextCursor_; }
  bool loading() const { return loading_; }
  // True once a load of the current generation has finished, with results
  // or a failure; never reset.
  bool searched() const { return searched_; }
  const std::optional<std::string>& error() const { return error_; }
  // The query and filter of the last search; further pages use these.
  const std::string& query() const { return query_; }
  DirectoryFilter filter() const { return filter_; }
  const QUuid& generation() const { return generation_; }

  // Starts a new search from the first page; the list empties at once. The
  // query is sent as given (the service trims it).
  void search(const std::string& query, DirectoryFilter filter);
  // Loads the page after `nextCursor`; nothing while a page loads or when
  // there is no further page.
  void loadMore();
  // Stops the running load and outdates it; the skills, the cursor, the
  // error and `searched` stay.
  void cancel();

  // The user text of a failure: a catalogue error's own description, the
  // offline text for anything else.
  static std::string message(const CommunityFailure& failure);

 signals:
  void skillsChanged();
  void nextCursorChanged();
  void loadingChanged();
  void searchedChanged();
  void errorChanged();
  // A load has ended: applied, refused or dropped as outdated.
  void loadSettled();

 private:
  void load(std::optional<std::string> cursor);
  tasks::Task<void> run(std::optional<std::string> cursor, QUuid generation, std::string query, DirectoryFilter filter);
  // Applies a page that arrived for the current generation; a refusal is
  // the error to show instead.
  std::expected<void, CommunityFailure> accept(const std::optional<std::string>& cursor, DirectoryPage page);

  template <class T>
  void assign(T& field, T value, void (SkillDirectoryBrowser::*changed)());

  std::shared_ptr<const SkillDirectoryService> service_;
  std::vector<DirectorySkill> skills_;
  std::optional<std::string> nextCursor_;
  bool loading_ = false;
  bool searched_ = false;
  std::optional<std::string> error_;
  std::string query_;
  DirectoryFilter filter_ = DirectoryFilter::everyone;
  tasks::TaskHandle task_;
  QUuid generation_ = QUuid::createUuid();
  tasks::TaskScope scope_{this};
};

}  // namespace ruroz

// The selected skill's edit history: every saved revision's text, fetched
// one after another from the host before the sheet opens.
#include "ruroz_app_core/library_model.h"

namespace ruroz {

namespace {

// Built outside the coroutine: an awaited expression must not hold
// temporaries with destructors.
auto listRevisions(EngineClient* client, HostLibrary::Record record) {
  return tasks::onClientThread(*client, [client, record = std::move(record)](std::stop_token) {
    return HostLibrary(*client).revisions(record);
  });
}

auto readRevision(EngineClient* client, HostLibrary::Record record, std::string id) {
  return tasks::onClientThread(*client, [client, record = std::move(record), id = std::move(id)](std::stop_token) {
    return HostLibrary(*client).revisionText(record, id);
  });
}

}  // namespace

void LibraryModel::history() {
  const auto skill = selected();
  if (!skill) return;
  EngineClient* client = accountSync().host();
  if (!client) {
    noteHostFailure(EngineError::bundledHostMissing());
    return;
  }
  const auto record = hostRecords_.find(skill->id());
  // A skill the host does not list has no history to show.
  if (record == hostRecords_.end()) return;
  tasks_.start(runHistory(client, record->second));
}

tasks::Task<void> LibraryModel::runHistory(EngineClient* client, HostLibrary::Record record) {
  auto list = listRevisions(client, record);
  auto entries = co_await list;
  if (!entries) {
    setError(userText(entries.error()));
    co_return;
  }
  // One text at a time: the sheet shows every text at once, so all are
  // fetched first, and the host is never asked for two together.
  std::vector<Revision> fetched;
  fetched.reserve(entries->size());
  for (const auto& entry : *entries) {
    auto read = readRevision(client, record, entry.id);
    auto text = co_await read;
    // What was fetched so far is dropped: the sheet opens complete or not at all.
    if (!text) {
      setError(userText(text.error()));
      co_return;
    }
    fetched.push_back(Revision::presenting(entry.id, entry.savedAt, std::move(*text)));
  }
  setRevisions(std::move(fetched));
  setShowHistory(true);
}

}  // namespace ruroz

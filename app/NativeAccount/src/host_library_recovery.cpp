// Recovery through the facade: the library changes and installs an
// interruption left unfinished, undoing them, and keeping what is at a path
// an undo stopped at, as `zevaved library recovery` does.
#include "host_library_detail.h"
#include "ruroz_native_account/host_library.h"

namespace ruroz {

using namespace detail;

EngineResult<HostRecovery> HostLibrary::recovery() const {
  auto reply = client_->call("recovery.list", JSONValue::object());
  if (!reply) return std::unexpected(reply.error());
  HostRecovery recovery;
  if (const auto* journals = (*reply)["libraryJournals"].asArray())
    for (const auto& j : *journals) {
      auto id = j["journalId"].string();
      // A change without an id could not be addressed again.
      if (!id || id->empty()) continue;
      recovery.changes.push_back({std::move(*id), j["title"].string().value_or(""), strings(j["paths"])});
    }
  if (const auto* operations = (*reply)["operations"].asArray())
    for (const auto& o : *operations)
      recovery.installs.push_back({o["operationId"].string().value_or(""), o["phase"].string().value_or(""),
                                   o["destination"].string().value_or(""), o["detail"].string().value_or("")});
  return recovery;
}

EngineResult<HostRecovered> HostLibrary::runRecovery() const {
  auto reply = client_->call("recovery.run", JSONValue::object());
  if (!reply) return std::unexpected(reply.error());
  HostRecovered recovered{strings((*reply)["libraryJournals"]), {}};
  if (const auto* outcomes = (*reply)["outcomes"].asArray())
    for (const auto& o : *outcomes)
      if (auto detail = o["detail"].string(); detail && !detail->empty()) recovered.settled.push_back(std::move(*detail));
  return recovered;
}

EngineResult<std::vector<HostKeptPath>> HostLibrary::keepCurrent(const HostRecoveryStop& stop) const {
  // The path goes as the host named it: its journal compares it with what it
  // recorded.
  auto reply = client_->call("recovery.keepCurrent",
                             JSONValue::object({{"journalId", stop.journalID}, {"path", stop.path}}));
  if (!reply) return std::unexpected(reply.error());
  std::vector<HostKeptPath> kept;
  if (const auto* entries = (*reply)["kept"].asArray())
    for (const auto& k : *entries)
      kept.push_back({k["from"].string().value_or(""), k["keptAt"].string().value_or("")});
  return kept;
}

std::optional<HostRecoveryStop> HostLibrary::recoveryStop(const EngineError& error, const HostRecovery& recovery) {
  if (error.kind() != EngineError::Kind::host || error.hostCode() != "recovery_required") return std::nullopt;
  // The refusal names where it stopped as data: the journal and the path.
  const auto journalID = error.data()["journalId"].string();
  const auto path = error.data()["path"].string();
  if (!journalID || !path) return std::nullopt;
  // Only a path the listed change itself touched is offered: the refusal
  // alone never chooses what is moved aside.
  for (const auto& change : recovery.changes) {
    if (change.journalID != *journalID) continue;
    for (const auto& touched : change.paths)
      if (touched == *path) return HostRecoveryStop{change.journalID, touched};
  }
  return std::nullopt;
}

}  // namespace ruroz

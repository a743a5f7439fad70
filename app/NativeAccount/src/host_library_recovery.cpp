// Recovery through the facade: the library changes and installs an
// interruption left unfinished, undoing them, and keeping what is at a path
// an undo stopped at, as `zevaved library recovery` does.
#include "host_library_detail.h"
#include "ruroz_native_account/host_library.h"

namespace ruroz {

using namespace detail;

namespace {

// The host's refusal of an undo at a changed path reads
// "<path> changed after the interrupted change "<title>" (<journal id>); …",
// after the kind's words when the host leads with them.
constexpr std::string_view kChangedAfter = " changed after the interrupted change \"";
constexpr std::string_view kKindLead = "recovery required: ";

}  // namespace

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
  std::string_view message = error.message();
  if (message.starts_with(kKindLead)) message.remove_prefix(kKindLead.size());
  // Only a path the listed change itself touched is offered: the refusal's
  // words alone never choose what is moved aside.
  for (const auto& change : recovery.changes) {
    if (message.find(" (" + change.journalID + ")") == std::string_view::npos) continue;
    for (const auto& path : change.paths)
      if (message.starts_with(path) && message.substr(path.size()).starts_with(kChangedAfter))
        return HostRecoveryStop{change.journalID, path};
  }
  return std::nullopt;
}

}  // namespace ruroz

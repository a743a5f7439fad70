#pragma once
// The setup records the library facade reads from the host: the health
// report of the shared library and the agents' skill folders, and a reviewed
// repair of what it found.
#include <string>
#include <vector>

#include "ruroz_engine_client/host_records.h"

namespace ruroz {

struct HostSetupLocation {
  std::string name;
  std::string path;
  std::string detail;
  bool healthy = false;
  const std::string& id() const { return name; }
  bool operator==(const HostSetupLocation&) const = default;
};

struct HostSetupFinding {
  std::string id;
  std::string kind;
  std::string message;
  std::string path;
  bool repairable = false;
  bool optional = false;
  std::vector<std::string> actions;  // descriptions of the repair steps
  // Its repair would make a skill visible to an agent (a link) or record
  // which agents see one: a choice the user makes, never made for them.
  bool changesAvailability = false;
  bool operator==(const HostSetupFinding&) const = default;
};

struct HostSetupHealth {
  std::vector<HostSetupLocation> locations;
  std::vector<HostSetupFinding> findings;
  bool healthy = false;
  bool operator==(const HostSetupHealth&) const = default;
};

struct HostSetupRepair {
  HostReview review;
  std::vector<std::string> findings;  // the finding identifiers covered
  std::vector<std::string> actions;   // what the host will do
};

// One library change the host stopped in the middle of (a crash, a kill, a
// power loss): its journal, what the change was, and every path it touched.
// Until it is undone the host takes no other library change.
struct HostInterruptedChange {
  std::string journalID;
  std::string title;
  std::vector<std::string> paths;
  bool operator==(const HostInterruptedChange&) const = default;
};

// An install the host left in one of its phases, neither complete nor
// rolled back; `detail` says where its versions are.
struct HostUnfinishedInstall {
  std::string operationID;
  std::string phase;
  std::string destination;
  std::string detail;
  bool operator==(const HostUnfinishedInstall&) const = default;
};

// What recovery has to settle, in the host's order (oldest first).
struct HostRecovery {
  std::vector<HostInterruptedChange> changes;
  std::vector<HostUnfinishedInstall> installs;
  bool empty() const { return changes.empty() && installs.empty(); }
  bool operator==(const HostRecovery&) const = default;
};

// What a recovery run did: one line per change undone and one per install
// settled, in the host's words.
struct HostRecovered {
  std::vector<std::string> undone;
  std::vector<std::string> settled;
};

// A path whose current content a keep-current moved aside, and where to.
struct HostKeptPath {
  std::string from;
  std::string keptAt;
  bool operator==(const HostKeptPath&) const = default;
};

// Where an undo stopped: a path of an interrupted change that changed after
// the interruption, which recovery does not overwrite.
struct HostRecoveryStop {
  std::string journalID;
  std::string path;
  bool operator==(const HostRecoveryStop&) const = default;
};

}  // namespace ruroz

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

}  // namespace ruroz

#pragma once
// The short account of what a scan of the library found: agents set up,
// copies each loads, counts of skills and copies, and the problems met.
#include <string>
#include <tuple>
#include <vector>

#include "ruroz_skill_core/skill.h"

namespace ruroz {

struct LibraryDiscovery {
  struct Agent {
    std::string name;  // "Claude" or "Codex"
    bool hasConfiguration = false;
    long availableCopies = 0;
    const std::string& id() const { return name; }
    bool operator==(const Agent&) const = default;
  };

  std::vector<Agent> agents;  // Claude first, then Codex
  long skillNames = 0;
  long copies = 0;
  long personalCopies = 0;
  long managedCopies = 0;
  long sharedCopies = 0;
  std::vector<std::string> issues;  // distinct, in ascending order

  // The summary computed from a scan; reads the file system, never fails.
  static LibraryDiscovery compute(const Library& library, const ScanResult& scan);
  // From the host's values: each (name, hasConfiguration, availableCopies)
  // becomes one agent, in order; the rest is stored unchanged.
  static LibraryDiscovery presenting(const std::vector<std::tuple<std::string, bool, long>>& agents, long skillNames,
                                     long copies, long personalCopies, long managedCopies, long sharedCopies,
                                     std::vector<std::string> issues);
  bool operator==(const LibraryDiscovery&) const = default;
};

}  // namespace ruroz

#pragma once
// Whether this computer has a usable network path. The session marks itself
// offline while there is none and asks for a sync when it comes back.
#include <functional>
#include <memory>

namespace ruroz {

class PathMonitor {
 public:
  virtual ~PathMonitor() = default;
  // Starts reporting: `update` gets whether the path is usable, first right
  // after the start and then at every change; it may run on any thread.
  virtual void start(std::function<void(bool satisfied)> update) = 0;
};

// The system's monitor (Qt's network information): only a known disconnected
// state is unusable; any other reachability, or no backend at all, is usable.
std::unique_ptr<PathMonitor> systemPathMonitor();

}  // namespace ruroz

// A host on a profile's socket for the installation tests: it greets every
// client with a welcome naming a process id and answers "service.stop" as
// told. Used by the test executable and by the supervisor's test program.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "zevaved_contracts/json.h"
#include "zevaved_host/protocol.h"
#include "zevaved_host/unix_socket.h"

namespace zevaved_lifecycle::testing {

class HostStandIn {
 public:
  // Binds the profile's socket; `bound()` tells whether that worked. After a
  // stop request it agreed to, `on_stop` runs on the stand-in's thread.
  HostStandIn(const zevaved_host::Profile& profile, std::uint32_t pid, bool agrees,
              std::function<void()> on_stop = {}) {
    auto listener = zevaved_host::unix::Listener::bind(profile);
    if (!listener) return;
    bound_ = true;
    thread_ = std::thread([this, l = std::move(*listener), pid, agrees, on_stop = std::move(on_stop)] {
      while (!done_) {
        auto accepted = l.accept_timeout(std::chrono::milliseconds(50));
        if (!accepted || !*accepted) continue;
        const int fd = (*accepted)->get();
        if (!zevaved_host::read_frame(fd)) continue;
        auto welcome = zevaved_contracts::json::Value::object();
        welcome.add("hostPid", static_cast<std::uint64_t>(pid)).add("temporary", false);
        auto greeting = zevaved_contracts::json::Value::object();
        greeting.add("welcome", std::move(welcome));
        if (!zevaved_host::write_frame(fd, greeting)) continue;
        auto request = zevaved_host::read_frame(fd);
        if (!request) continue;
        const auto* method = request->find("method");
        if (!method || !method->is_string() || method->as_string() != "service.stop") continue;
        ++stop_requests_;
        auto result = zevaved_contracts::json::Value::object();
        result.add("stopping", agrees);
        const auto* id = request->find("id");
        (void)zevaved_host::write_frame(
            fd, zevaved_host::protocol::reply_result(id ? *id : zevaved_contracts::json::Value(), result));
        if (agrees && on_stop) on_stop();
      }
      l.remove_endpoint();
    });
  }
  ~HostStandIn() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  HostStandIn(const HostStandIn&) = delete;
  HostStandIn& operator=(const HostStandIn&) = delete;

  bool bound() const { return bound_; }
  int stop_requests() const { return stop_requests_; }

 private:
  bool bound_ = false;
  std::atomic<bool> done_{false};
  std::atomic<int> stop_requests_{0};
  std::thread thread_;
};

}  // namespace zevaved_lifecycle::testing

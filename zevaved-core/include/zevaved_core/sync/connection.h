#pragma once
// The engine's side of the network: the transport the host supplies, the
// interruption guard, and the connection every request of the engine goes
// through.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "zevaved_core/sync/error.h"
#include "zevaved_core/sync/net.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_core::sync::net {

// Sends one validated request with one bearer token (the host adapts its
// cloud client). Implementations may be called from several threads.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual std::expected<HttpResponse, SyncError> send(const HttpRequest& request, const AccessToken& token) = 0;
};

// An interruption guard: the shared counter and the value read when the
// operation began. Any change of the counter interrupts the operation.
struct Guard {
  const std::atomic<std::uint64_t>& counter;
  std::uint64_t seen;

  bool changed() const { return counter.load() != seen; }
};

// The road of every request of the engine: the request rules, the token of
// the expected account and device, one retry after a 401 with at most one
// refresh, and the authorization keys the service refused for good.
class Connection {
 public:
  Connection(std::unique_ptr<Transport> transport, std::unique_ptr<Credentials> credentials)
      : transport_(std::move(transport)), credentials_(std::move(credentials)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The reply whatever its status, except that a 401 that a retry with a
  // fresh token did not cure becomes sign_in_required and stops the
  // account and device's key for the rest of the process.
  std::expected<HttpResponse, SyncError> send(const HttpRequest& request, const wire::Account& expected,
                                              const Guard& guard);

  // Whether requests for this account and device are refused before asking
  // for a token.
  bool stopped(const wire::Account& account) const;

 private:
  void stop(const wire::Account& account);

  std::unique_ptr<Transport> transport_;
  std::unique_ptr<Credentials> credentials_;
  // Account id followed by device id, no separator. Only ever added to: a
  // new sign-in of the same device does not clear it.
  mutable std::mutex stopped_mutex_;
  std::set<std::string, std::less<>> stopped_;
};

}  // namespace zevaved_core::sync::net

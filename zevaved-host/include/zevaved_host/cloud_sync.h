#pragma once
// The cloud sync engine as the host runs it: built at start over the library
// engine, sending through the host's cloud client (`SyncTransport`) with the
// credentials coordinator's tokens, and put behind the host's sync port.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "zevaved_core/sync/connection.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_host/api_client.h"
#include "zevaved_host/sync_port.h"

namespace zevaved_host::http {

// The sync engine's transport: the request and the token's value as the
// bearer, through the host's client; the reply or error unchanged.
class SyncTransport final : public zevaved_core::sync::net::Transport {
 public:
  explicit SyncTransport(ApiClient api) : api_(std::move(api)) {}
  std::expected<HttpResponse, SyncError> send(const HttpRequest& request,
                                              const zevaved_core::sync::net::AccessToken& token) override {
    return api_.send(request, token.value);
  }

 private:
  ApiClient api_;
};

}  // namespace zevaved_host::http

namespace zevaved_host::service {

// The cloud sync engine over an opened library engine, on the system clock.
// Its generation is `interruptions`, the host's sync interruption counter.
std::unique_ptr<SyncEnginePort> cloud_sync(zevaved_core::Engine engine, std::string issuer,
                                           std::unique_ptr<zevaved_core::sync::net::Transport> transport,
                                           std::unique_ptr<zevaved_core::sync::net::Credentials> credentials,
                                           std::shared_ptr<std::atomic<std::uint64_t>> interruptions);

// The cloud sync engine behind the port, for the methods beyond the port's
// own; none when something else stands in for it (the host tests' fakes).
zevaved_core::sync::SyncEngine* sync_engine(SyncEnginePort& port);
// As sync_engine, and "unavailable" SYNC_NOT_AVAILABLE_TEXT without one.
std::expected<zevaved_core::sync::SyncEngine*, zevaved_core::sync::SyncError> require_sync_engine(
    SyncEnginePort& port);

}  // namespace zevaved_host::service

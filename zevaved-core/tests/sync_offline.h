#pragma once
// Stand-ins for a sync engine that never reaches the service: a transport
// that is always offline, credentials that hold no account and a fixed clock.
#include <expected>

#include "zevaved_core/sync/clock.h"
#include "zevaved_core/sync/connection.h"

namespace zevaved_core::testing {

struct NoTransport final : sync::net::Transport {
  std::expected<sync::net::HttpResponse, sync::SyncError> send(const sync::net::HttpRequest&,
                                                               const sync::net::AccessToken&) override {
    return std::unexpected(sync::SyncError::transport("offline"));
  }
};
struct NoCredentials final : sync::net::Credentials {
  std::expected<sync::net::AccessToken, sync::SyncError> access_token(const sync::wire::Account&) override {
    return std::unexpected(sync::SyncError::account_required());
  }
  std::expected<sync::net::AccessToken, sync::SyncError> refresh_after_unauthorized(
      const sync::wire::Account&) override {
    return std::unexpected(sync::SyncError::account_required());
  }
};
struct FixedClock final : sync::Clock {
  std::int64_t now_ms() override { return 1'700'000'000'123; }
  double jitter() override { return 0.5; }
};

}  // namespace zevaved_core::testing

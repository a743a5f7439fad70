#pragma once
// Why a sync is asked for, and the declarations of a direct exchange with the
// cloud service (request, response, token, transport, credentials) and of the
// clock. The app never talks to the cloud itself: every cloud call is the
// host's, so nothing in the app implements or calls the transport or the
// credential provider.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include "ruroz_engine_client/engine_error.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/sync/sync_failure.h"
#include "ruroz_skill_core/sync/sync_types.h"

namespace ruroz {

// Never sent to the host: "sync.once" takes no trigger.
enum class SyncTrigger { startup, foreground, reachability, manual, idle };

struct SyncHTTPRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;
  std::optional<std::string> body;  // bytes, written as base64
  std::optional<std::string> operationID;

  // "body" and "operationID" are left out when absent.
  JSONValue toJSONValue() const;
  bool operator==(const SyncHTTPRequest&) const = default;
};

struct SyncHTTPResponse {
  std::int64_t status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

struct SyncAccessToken {
  SyncAccount account;
  std::string value;
};

class SyncTransport {
 public:
  virtual ~SyncTransport() = default;
  virtual std::expected<SyncHTTPResponse, SyncFailure> send(const SyncHTTPRequest& request,
                                                            std::stop_token stop) = 0;
};

class SyncCredentialProvider {
 public:
  virtual ~SyncCredentialProvider() = default;
  virtual std::expected<SyncAccessToken, SyncFailure> accessToken(std::stop_token stop) = 0;
  virtual std::expected<SyncAccessToken, SyncFailure> refreshedToken(const SyncAccessToken& rejected,
                                                                     std::stop_token stop) = 0;
};

class SyncClock {
 public:
  virtual ~SyncClock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  // A double in [0, 1], both ends included.
  virtual double jitter() const = 0;
  // Waits the given seconds, or fails with the cancellation error as soon as
  // the stop is requested.
  virtual std::expected<void, EngineError> sleep(double seconds, std::stop_token stop) const = 0;
};

class SystemSyncClock final : public SyncClock {
 public:
  std::chrono::system_clock::time_point now() const override;
  // A uniform integer in [0, 2^53] from the system random source, times 2^-53.
  double jitter() const override;
  // On the steady clock.
  std::expected<void, EngineError> sleep(double seconds, std::stop_token stop) const override;
};

}  // namespace ruroz

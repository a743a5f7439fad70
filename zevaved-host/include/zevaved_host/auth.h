#pragma once
// Sign-in attempts: what a begin call hands back to the RPC layer, the shared
// state that exactly one outcome settles, and the device-code sign-in with its
// polling thread. Every sign-in request presents the host's client id.
//
// Locking: one mutex per attempt guards its state. A worker holds it for the
// whole of one exchange with the service (the Pending check, the request and
// storing the outcome), so a cancel never interleaves with a poll.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_core/sync/error.h"
#include "zevaved_host/api_client.h"
#include "zevaved_host/credentials.h"

namespace zevaved_host::credentials {
class Coordinator;
}

namespace zevaved_host::auth {

using zevaved_core::sync::SyncError;

inline constexpr std::string_view DEVICE_NOT_ON_ISSUER_TEXT =
    "the device sign-in response is not on the configured issuer";
inline constexpr std::string_view DEVICE_REFUSED_TEXT = "device sign-in refused: {}";
inline constexpr std::string_view CODE_EXPIRED_TEXT = "the code expired; start again";
inline constexpr std::string_view DECLINED_TEXT = "sign-in was declined in the browser";
inline constexpr std::string_view SIGN_IN_FAILED_TEXT = "sign-in failed; start again";
inline constexpr std::string_view NOT_VERIFIED_TEXT = "the sign-in response could not be verified";
inline constexpr std::string_view REQUEST_REFUSED_TEXT = "sign-in request refused: {}";
inline constexpr std::string_view URL_NOT_ON_ISSUER_TEXT = "the authorization URL is not on the configured issuer";
inline constexpr std::string_view SIGN_IN_EXPIRED_TEXT = "sign-in expired; start again";
inline constexpr std::string_view TOKEN_NOT_EXCHANGED_TEXT = "sign-in did not complete ({}); start again";
inline constexpr std::string_view CODE_NOT_ACCEPTED_TEXT = "the sign-in code was not accepted; start again";
inline constexpr std::string_view PUBLISHING_REFUSED_TEXT = "the publishing request was refused: {}";
inline constexpr std::string_view CANCELLED_CODE = "cancelled";
inline constexpr std::string_view CANCELLED_TEXT = "sign-in cancelled";

// The length of one second in the sign-in waits (intervals, retry hints and
// their cap, the attempt deadline); tests shorten it with
// ZEVAVED_TEST_SIGNIN_SECOND_MS.
std::chrono::milliseconds signin_second();

// The outcome of one attempt: Pending until settled, then final.
struct AttemptState {
  struct Pending {};
  struct Complete {
    credentials::Identity account;
    std::string device_id;
  };
  struct Failed {
    std::string code;
    std::string message;
  };
  std::variant<Pending, Complete, Failed> value;

  static AttemptState failed(std::string_view code, std::string_view message) {
    return {Failed{std::string(code), std::string(message)}};
  }
  bool pending() const { return std::holds_alternative<Pending>(value); }

  // {"state": "pending"}; {"state": "complete", "account", "deviceId"};
  // {"state": "failed", "code", "message"}.
  zevaved_contracts::json::Value to_json() const;

  struct Cell;
  // Stores the outcome while the attempt is Pending; otherwise drops it.
  static void settle(Cell& cell, AttemptState outcome);
};

// The shared cell: held by the RPC layer's attempt table and by the worker.
struct AttemptState::Cell {
  std::mutex mutex;
  AttemptState state;

  // A copy taken under the mutex.
  AttemptState read() {
    std::lock_guard lock(mutex);
    return state;
  }
};
using SharedAttempt = std::shared_ptr<AttemptState::Cell>;

// What a begin call returns; the RPC layer fills in `attempt_id`.
struct Attempt {
  std::string attempt_id;
  std::string mode;  // "device", "browser" or "upgrade"
  std::optional<std::string> authorization_url;
  std::optional<std::string> verification_uri;
  std::optional<std::string> verification_uri_complete;
  std::optional<std::string> user_code;
  std::string expires_at;

  // Every member, an absent one as null.
  zevaved_contracts::json::Value to_json() const;
};

// The scopes every standard sign-in asks for.
std::vector<std::string> default_scopes();

struct PostReply {
  std::uint16_t status = 0;
  zevaved_contracts::json::Value body;
  std::map<std::string, std::string> headers;  // names in lower case
};
// POST of a compact JSON body (keys sorted) below the API base path, without
// bearer or idempotency key. Any status with a JSON body is a result; a body
// that is not strict JSON is a protocol violation.
std::expected<PostReply, SyncError> post_json(const http::ApiClient& api, std::string_view path,
                                              const zevaved_contracts::json::Value& body);

// The text of the reply's `expiresAt`; empty when absent or not a text.
std::string expires_at_of(const zevaved_contracts::json::Value& reply);

// Opens a device authorization and starts the polling thread, which settles
// `attempt` once.
std::expected<Attempt, SyncError> begin_device(const std::shared_ptr<credentials::Coordinator>& coordinator,
                                               std::string_view device_name, const SharedAttempt& attempt);

// A token reply stored as the profile's sign-in: Complete or Failed.
AttemptState complete_attempt(credentials::Coordinator& coordinator, const zevaved_contracts::json::Value& reply,
                              const std::vector<std::string>& requested);

// A `retry-after` value as whole seconds: an optional "+" and digits only.
std::optional<std::uint64_t> retry_after_seconds(std::string_view value);

// --- Browser sign-in over a loopback callback --------------------------------

// The listening socket on 127.0.0.1; closed with its last holder.
struct LoopbackListener {
  int fd = -1;
  LoopbackListener() = default;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();
};

// What a browser authorization (sign-in or upgrade) keeps: the listener, its
// callback address, the PKCE verifier and the state, both 43 Base64url
// characters from 32 random bytes.
struct BrowserAuthorization {
  std::shared_ptr<LoopbackListener> listener;
  std::string redirect_uri;
  std::string verifier;
  std::string state;
  std::string issuer;
};
// Binds 127.0.0.1 on a port of the system's choice and draws the secrets.
std::expected<BrowserAuthorization, SyncError> open_browser_authorization(const std::string& issuer);

// The PKCE S256 challenge: Base64url (no padding) of the verifier's SHA-256.
std::string challenge(std::string_view verifier);
// One HTTP/1.1 answer with the fixed head; write failures are ignored.
void write_response(int connection, std::string_view status, std::string_view body);
// Serves the callback requests one at a time until one carries a valid code
// (returned) or the decline, or the deadline passes (Failed).
std::expected<std::string, AttemptState> serve_callback(int listener, std::string_view state, std::string_view issuer);
// The issuer's "/native/authorize?request=" followed by 1 to 2048 letters,
// digits, "-" or "_".
bool authorization_url_on_issuer(std::string_view url, std::string_view issuer);

// Opens an authorization request and starts the thread that serves the
// callback and exchanges the code.
std::expected<Attempt, SyncError> begin_browser(const std::shared_ptr<credentials::Coordinator>& coordinator,
                                                std::string_view device_name, const SharedAttempt& attempt,
                                                bool publishing);

// --- Adding the publishing scope ---------------------------------------------

// The text at `error.code`, else "invalid_response".
std::string error_code_of(const zevaved_contracts::json::Value& reply);
// Asks, with the current access token (refreshed once after a 401), for an
// upgrade authorization, and starts the thread that serves the callback and
// redeems the code through the coordinator.
std::expected<Attempt, SyncError> begin_upgrade(const std::shared_ptr<credentials::Coordinator>& coordinator,
                                                const SharedAttempt& attempt);

}  // namespace zevaved_host::auth

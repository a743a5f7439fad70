#pragma once
// The host's client of the service's public catalogue, which anyone may read
// without signing in, and the inspections that download one public release
// file by file before it can be installed.
//
// Every catalogue request is an anonymous GET through the cloud API client
// to one of the catalogue's own routes; each answer is capped by its route,
// and the catalogue's requests to wait come back as pauses, never as
// failures, so that callers can turn them into a retry time.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_host/api_client.h"
#include "zevaved_host/rpc_error.h"

namespace zevaved_host::public_catalogue {

inline constexpr std::string_view LIST_PATH = "/public/skills";
inline constexpr std::size_t LIST_CAP = 2'097'152;
inline constexpr std::size_t FILE_CAP = 6'291'456;
inline constexpr std::size_t RECORD_CAP = 131'072;
inline constexpr std::string_view PAGE_LIMIT = "24";
inline constexpr std::size_t MAX_PAGE_ITEMS = 25;

inline constexpr std::string_view NOT_PUBLIC_ROUTE_TEXT = "not a public route";
inline constexpr std::string_view TOO_LARGE_TEXT = "public response too large";
inline constexpr std::string_view ANSWERED_TEXT = "public read answered {}";
inline constexpr std::string_view RATE_LIMIT_TEXT = "rate limit";
inline constexpr std::string_view CURSOR_TEXT = "cursor";
inline constexpr std::string_view RESPONSE_TEXT = "public response";
inline constexpr std::string_view BUNDLE_TEXT = "bundle";
inline constexpr std::string_view PAUSED_TEXT = "public reads are paused; retry in {} s";
inline constexpr std::string_view UNAVAILABLE_TEXT = "this public skill is no longer available";
inline constexpr std::string_view QUOTA_TEXT =
    "hosted skills are over a service capacity limit; this is not caused by your computer";

// Why a catalogue read gave no value.
struct ReadError {
  // The catalogue asks the host to wait: for 5xx answers with backoff, for
  // rate limits without.
  struct Paused {
    std::uint64_t seconds = 0;
    bool backoff = false;
  };
  struct Unavailable {};    // the route answered 404
  struct QuotaExceeded {};  // the service refused for capacity
  std::variant<Paused, Unavailable, QuotaExceeded, service::RpcError> what;

  static ReadError paused(std::uint64_t seconds, bool backoff) { return {Paused{seconds, backoff}}; }
  static ReadError unavailable() { return {Unavailable{}}; }
  static ReadError quota_exceeded() { return {QuotaExceeded{}}; }
  static ReadError rpc(service::RpcError error) { return {std::move(error)}; }
  const Paused* pause() const { return std::get_if<Paused>(&what); }
};

// The RPC error of a read error: paused (retryable, data.retryNotBefore),
// unavailable and quota_exceeded (source "service"), or the wrapped error.
service::RpcError to_rpc_error(ReadError error);

template <class T>
using Read = std::expected<T, ReadError>;
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// A decimal number from 0 to 255 without sign or leading zeros.
bool valid_file_number(std::string_view text);

// One catalogue answer as a JSON value. The path must be one of the
// catalogue's routes (ids canonical, file numbers valid, a query only on the
// list), else invalid_input NOT_PUBLIC_ROUTE_TEXT.
Read<zevaved_contracts::json::Value> read(const http::ApiClient& api, std::string_view path, const QueryPairs& query);

// One release: `record` as the release reader keeps it (what clients see),
// `answer` the whole answer as read, objects sorted, against which a later
// read is compared, so that any changed member counts as a change.
struct Release {
  zevaved_contracts::json::Value record;
  zevaved_contracts::json::Value answer;
};

// {"items": [release records], "nextCursor": string or null}.
Read<zevaved_contracts::json::Value> discover(const http::ApiClient& api, std::optional<std::string_view> cursor);
// The publication's current release.
Read<Release> current(const http::ApiClient& api, std::string_view publication_id);
// One release by its ids.
Read<Release> release(const http::ApiClient& api, std::string_view publication_id, std::string_view release_id);
// The release's bundleHash must be the bundle's (protocol_violation
// BUNDLE_TEXT), and the catalogue must still offer it unchanged.
std::expected<void, service::RpcError> validate_availability(const http::ApiClient& api, const Release& release,
                                                             const zevaved_contracts::Bundle& bundle);

// --- Inspections --------------------------------------------------------------

using MonoClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds INSPECTION_LIFETIME{1800};
inline constexpr std::size_t MAX_INSPECTIONS = 16;
inline constexpr unsigned MAX_REQUESTS_PER_CALL = 61;
inline constexpr unsigned MAX_PAUSES = 16;
inline constexpr std::uint64_t BUDGET_PAUSE_SECONDS = 60;
inline constexpr std::size_t MAX_FILE_BASE64 = 5'592'408;
// One call's work ends after this long, so that a slow catalogue cannot hold
// the host-state lock (and with it every other dispatcher call) for its up
// to 61 requests; the next call goes on where it stopped.
inline constexpr std::chrono::milliseconds CALL_LIMIT{15'000};
inline constexpr const char* CALL_LIMIT_ENV = "ZEVAVED_TEST_PUBLIC_CALL_MS";

inline constexpr std::string_view IDS_REQUIRED_TEXT = "publicationId and releaseId are required";
inline constexpr std::string_view TOO_MANY_PAUSES_TEXT = "this inspection paused too many times; start again later";
inline constexpr std::string_view UNVERIFIED_BYTES_TEXT = "the exact public file bytes could not be verified";

struct Finished {
  Release release;
  zevaved_contracts::Bundle bundle;
};

// One download of one public release in progress.
struct Inspection {
  std::string publication_id;
  std::string release_id;
  MonoClock::time_point created;
  std::optional<Release> release;
  std::optional<zevaved_contracts::Manifest> manifest;
  zevaved_contracts::json::Value validation;
  std::vector<std::string> contents;                    // verified files, manifest order
  std::optional<zevaved_contracts::Bundle> assembled;   // all files verified, final check due
  std::optional<Finished> done;
  std::optional<MonoClock::time_point> retry_not_before;
  std::uint32_t pauses = 0;
  std::uint32_t backoffs = 0;
  bool recheck = false;

  // A copy of the release and its bundle once complete.
  std::optional<Finished> finished() const { return done; }
};

class Inspections {
 public:
  using Clock = std::function<MonoClock::time_point()>;
  explicit Inspections(Clock clock = [] { return MonoClock::now(); }) : clock_(std::move(clock)) {}

  // A new inspection of the release; no request is made. The oldest gives
  // way when 16 are live.
  std::expected<std::string, service::RpcError> start(std::string_view publication_id, std::string_view release_id);
  // One bounded batch of work (at most 61 requests, at most the call limit)
  // and the status object; a pause is a successful call.
  std::expected<zevaved_contracts::json::Value, service::RpcError> advance(const http::ApiClient& api,
                                                                          std::string_view id);
  // The inspection while it is younger than its lifetime.
  const Inspection* get(std::string_view id) const;
  std::size_t size() const { return table_.size(); }

  void set_clock(Clock clock) { clock_ = std::move(clock); }

 private:
  struct Call;
  std::expected<void, ReadError> work(const http::ApiClient& api, Inspection& inspection, Call& call);
  std::expected<zevaved_contracts::json::Value, service::RpcError> pause(std::unordered_map<std::string, Inspection>::iterator at,
                                                                        ReadError::Paused paused);
  zevaved_contracts::json::Value status(std::string_view id, const Inspection& inspection) const;
  std::chrono::seconds age(const Inspection& inspection) const;

  Clock clock_;
  std::unordered_map<std::string, Inspection> table_;
};

}  // namespace zevaved_host::public_catalogue

#pragma once
// The one HTTP GET of the app's own public readers (GitHub, the community
// catalogue, the app's update feed). Each call blocks its thread in a local event loop, so callers
// run it on a worker thread, never the GUI thread. Every call has a network
// manager of its own: nothing is shared between requests, no cookie is kept
// or sent, no cache is used, no credentials are offered, and a redirect is
// never followed (a 3xx answer is the answer).
#include <QByteArray>
#include <QUrl>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruroz::network {

struct Request {
  QUrl url;
  // Header fields added to the request; nothing else is added by the caller.
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  // No byte, head or end for this long: the request times out.
  std::chrono::milliseconds idleTimeout{30'000};
  // The whole exchange may take no longer than this, when set.
  std::optional<std::chrono::milliseconds> totalTimeout;
  // The most body bytes accepted; the first byte past it fails the call and
  // the rest is never read.
  std::size_t bodyCap = 0;
  // A PEM certificate trusted besides the system's (a test's TLS stand-in).
  std::optional<std::string> extraCertificatePEM;
};

// What the answer's head says.
struct Head {
  int status = 0;                              // 0 when the answer is not HTTP
  std::optional<std::string> contentType;      // the "Content-Type" field as sent
  std::optional<std::int64_t> declaredLength;  // "Content-Length"
  QUrl url;                                    // where the answer came from
};

struct Response {
  Head head;
  std::string body;
  bool bodyRead = false;  // false when the head check declined the body
};

struct Failure {
  enum class Kind {
    transport,  // the platform's own description in `text`
    timedOut,
    cancelled,
    tooLarge,  // the body passed `bodyCap`
  };
  Kind kind;
  std::string text;
  bool operator==(const Failure&) const = default;
};

inline constexpr std::string_view kTimedOut = "The request timed out.";

// Looks at the head and says whether the body is to be read; when it is
// not, the call returns at once with the head alone and the transfer is
// dropped. An empty check reads every body.
using HeadCheck = std::function<bool(const Head&)>;

// One GET. A stop request on `stop` aborts it, whenever it comes.
std::expected<Response, Failure> get(const Request& request, const HeadCheck& readBody, std::stop_token stop = {});

// ZEVAVED_ALLOW_LOOPBACK_ISSUER is "1": tests may point the readers at
// loopback stand-ins.
bool loopbackAllowed();
// "http://" and 127.0.0.1, localhost or [::1], with an optional port and
// nothing after it.
bool isLoopbackOrigin(std::string_view origin);

// GitHub's three origins ("scheme://host[:port]", no trailing "/"). The web
// origin is always the build's; the REST and raw origins are the build's
// unless loopback is allowed and ZEVAVED_GITHUB_API_URL or
// ZEVAVED_GITHUB_RAW_URL names a loopback origin.
std::string gitHubWebOrigin();
std::string gitHubAPIOrigin();
std::string gitHubRawOrigin();

}  // namespace ruroz::network

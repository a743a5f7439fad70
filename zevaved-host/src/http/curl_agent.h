#pragma once
// The one HTTP agent behind the host's clients (the cloud API client and the
// GitHub client): libcurl with no proxy, no redirect followed, the shared
// user agent, a body cap that holds as bytes arrive, and a small pool of idle
// handles whose connections are reused. Each client words the outcome in its
// own errors.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_host/http_agent.h"

namespace zevaved_host::http::detail {

struct Exchange {
  std::string url;
  std::string method = "GET";
  const std::string* body = nullptr;  // none: a request without a body
  std::vector<std::string> header_lines;
  // Plain http (only ever for a permitted loopback origin): no connection is
  // kept or reused. Otherwise the URL must be https.
  bool plain_http = false;
  // A new connection even when an idle one is open.
  bool fresh_connection = false;
  // Largest body kept; one byte more ends the exchange as too large.
  std::size_t body_limit = 0;
  // Read a body only for status 200; any other answer ends after its headers.
  bool body_only_for_ok = false;
};

struct Failure {
  enum class Kind {
    Request,    // the library refused the request as built
    Transport,  // no answer: name resolution, connection, TLS, time-out
    Reading,    // the answer had begun; reading it failed
  };
  Kind kind;
  std::string text;  // never holds the URL or a header value
  // False only when no connection was ever ready to carry the request (name
  // not resolved, connection refused, connect or TLS time-out): then the
  // request provably never left this machine.
  bool maybe_sent = true;
};

struct Outcome {
  long status = 0;
  // Names lower-cased; for a repeated name the last value wins; values with
  // bytes other than visible ASCII and tab are dropped.
  std::map<std::string, std::string> headers;
  std::string body;
  bool body_skipped = false;  // a redirect's body, or any but a 200's under body_only_for_ok
  bool too_large = false;
  std::optional<Failure> failure;  // none when the exchange ran to its end or one of the stops above
};

class CurlAgent {
 public:
  // `trust_pem` holds certificates trusted besides the system's (tests only).
  CurlAgent(AgentConfig config, std::string trust_pem);
  ~CurlAgent();
  CurlAgent(const CurlAgent&) = delete;
  CurlAgent& operator=(const CurlAgent&) = delete;

  // One exchange; safe from many threads at once.
  Outcome perform(const Exchange& exchange) const;

  const AgentConfig& config() const { return config_; }

 private:
  struct Pool;
  AgentConfig config_;
  std::string trust_pem_;
  std::unique_ptr<Pool> pool_;
};

// Byte checks shared by the clients.
// Visible ASCII and tab: what a header value may hold.
bool visible_ascii(std::string_view value);
// A control byte other than tab, or DEL: never sent in a header.
bool has_control_byte(std::string_view value);

}  // namespace zevaved_host::http::detail

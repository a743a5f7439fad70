#pragma once
// One handshaken connection to the host: the hello/welcome handshake, the
// request/reply envelope and event reads. All blocking socket work of one
// connection runs one call at a time.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "ruroz_engine_client/engine_error.h"
#include "ruroz_engine_client/host_socket.h"
#include "ruroz_engine_client/json_value.h"

namespace ruroz {

struct HostWelcome {
  std::int64_t protocolVersion = 0;
  std::string session;
  std::string profile;
  std::string hostVersion = "unknown";
  std::int64_t hostPID = 0;
  bool temporary = false;
  std::set<std::string> capabilities;
  std::uint64_t eventCursor = 0;
  std::optional<std::string> libraryHome;
  std::optional<std::string> appBuild;
  JSONValue raw;

  // Requires an integer `protocol`, a string `session` and a string `profile`.
  static EngineResult<HostWelcome> from(const JSONValue& value);
  bool operator==(const HostWelcome&) const = default;
};

// A request that failed in transport, or a plain error.
struct RequestFailure {
  enum class Stage {
    notSent,    // the frame could not be built or written; the host has not acted on it
    replyLost,  // written, but no reply frame could be read; the host may have acted on it
    plain,      // any other error (an error reply, an out-of-order reply)
  };
  Stage stage = Stage::plain;
  EngineError error;
};

class HostConnection {
 public:
  static constexpr double kHandshakeTimeout = 30;

  // Sends the hello and reads the welcome, waiting at most `timeout` for
  // it; closes the socket on any failure.
  static EngineResult<std::shared_ptr<HostConnection>> handshake(std::shared_ptr<HostSocket> socket,
                                                                 std::string_view profile, std::string_view client,
                                                                 std::string_view clientVersion,
                                                                 std::string label,
                                                                 double timeout = kHandshakeTimeout);

  HostConnection(std::shared_ptr<HostSocket> socket, HostWelcome welcome, std::string label);

  // One request and its reply; the time-out bounds each wait for data.
  std::expected<JSONValue, RequestFailure> requestBlocking(std::string_view method, const JSONValue& params,
                                                           double timeout);
  // The same, where a stop request interrupts the socket (the wait ends at
  // once with replyLost and the connection is unusable).
  std::expected<JSONValue, RequestFailure> request(std::string_view method, const JSONValue& params,
                                                   double timeout, std::stop_token stop = {});
  // The next frame on a subscribed connection, unchanged.
  EngineResult<JSONValue> readEvent(double timeout, std::stop_token stop = {});

  const HostWelcome& welcome() const { return welcome_; }
  HostSocket& socket() { return *socket_; }
  const std::string& label() const { return label_; }

 private:
  std::shared_ptr<HostSocket> socket_;
  HostWelcome welcome_;
  std::string label_;
  std::mutex queue_;  // one blocking call at a time
  std::int64_t nextID_ = 1;
};

}  // namespace ruroz

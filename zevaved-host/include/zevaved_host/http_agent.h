#pragma once
// The settings every outgoing HTTP client of the host shares (the cloud API
// client and the GitHub client): time limits, connection reuse and the user
// agent read from the one version source.
#include <chrono>
#include <cstddef>
#include <string>

namespace zevaved_host::http {

struct TimeLimits {
  // Opening the connection, name resolution and TLS handshake included.
  std::chrono::milliseconds connect{std::chrono::seconds(15)};
  // One request and its response.
  std::chrono::milliseconds per_call{std::chrono::seconds(60)};
  // The whole exchange, body included.
  std::chrono::milliseconds overall{std::chrono::seconds(120)};
};

struct AgentConfig {
  TimeLimits limits;
  // Idle connections kept for reuse; none means a new connection per request.
  std::size_t idle_connections = 3;
  std::string user_agent;
};

// The configuration with the user agent "zevaved/<version>".
AgentConfig with_user_agent(AgentConfig config);

}  // namespace zevaved_host::http

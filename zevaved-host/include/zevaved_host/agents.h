#pragma once
// The two coding agents the host serves, as requests name them.
#include <expected>
#include <string_view>

#include "zevaved_host/rpc_error.h"

namespace zevaved_host::agents {

inline constexpr std::string_view AGENT_NAME_TEXT = "agent is claude or codex";

class Agent {
 public:
  enum Value { Claude, Codex };
  constexpr Agent(Value value) : value_(value) {}  // NOLINT(google-explicit-constructor)

  // "claude" or "Claude", "codex" or "Codex"; anything else is invalid_input
  // "agent is claude or codex".
  static std::expected<Agent, service::RpcError> parse(std::string_view text);

  Value value() const { return value_; }
  // "claude", "codex": the name on the wire.
  std::string_view wire_name() const;
  // "Claude", "Codex": the name people read.
  std::string_view display_name() const;
  bool operator==(const Agent&) const = default;

 private:
  Value value_;
};

}  // namespace zevaved_host::agents

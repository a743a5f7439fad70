#pragma once
// The cloud service's description of a refusal: the `error` member of an
// error reply. Its JSON form is declared with the other exchange records.
#include <cstdint>
#include <optional>
#include <string>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/record.h"

namespace zevaved_core::sync::wire {

struct RemoteError {
  std::string code;  // the service's snake_case code, as sent
  std::string message;
  std::string requestId;
  bool retryable = false;  // the service's own claim
  std::optional<std::int64_t> retryAfterSeconds;
  zevaved_contracts::json::Value details;  // any value, null included; objects kept sorted

  // Compact JSON text, keys in field order, every key written.
  std::string serialize() const;

  static constexpr std::string_view json_name = "RemoteError";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("code", &RemoteError::code),
        field("message", &RemoteError::message),
        field("requestId", &RemoteError::requestId),
        field("retryable", &RemoteError::retryable),
        field("retryAfterSeconds", &RemoteError::retryAfterSeconds),
        field("details", &RemoteError::details),
    };
  }
  bool operator==(const RemoteError&) const = default;
};

}  // namespace zevaved_core::sync::wire

// Compiled once, in wire.cpp.
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::RemoteError>;

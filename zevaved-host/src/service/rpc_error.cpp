// RpcError: its JSON form, data helpers and rewrites.
#include "zevaved_host/rpc_error.h"

#include "zevaved_host/io.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;

namespace {

// Sets one member of the error's data object, keeping the others; a data that
// is absent or not an object starts over as a new object.
RpcError with_data_member(RpcError error, std::string_view key, json::Value value) {
  if (!error.data || !error.data->is_object()) error.data = json::Value::object();
  auto& members = error.data->as_object();
  std::erase_if(members, [&](const json::Member& m) { return m.key == key; });
  members.push_back(json::Member{std::string(key), std::move(value)});
  return error;
}

}  // namespace

RpcError RpcError::invalid_input(std::string_view message) { return {code::INVALID_INPUT, std::string(message)}; }

RpcError RpcError::local_failure(int error) { return {code::LOCAL_FAILURE, IoError::from_errno(error).text()}; }

RpcError::RpcError(const zevaved_core::Error& error)
    : code(error.code()), message(error.text()), retryable(error.kind() == zevaved_core::ErrorKind::Busy) {
  if (auto reason = error.reason_code()) {
    data = json::Value::object();
    data->add("reason", *reason);
  }
}

RpcError::RpcError(const zevaved_core::sync::SyncError& error) : code(error.code()), message(error.text()) {
  using Kind = zevaved_core::sync::SyncError::Kind;
  switch (error.kind()) {
    case Kind::Busy:
    case Kind::Unavailable:
    case Kind::Transport: retryable = true; break;
    case Kind::Remote:
      if (const auto* remote = error.remote_error()) {
        retryable = remote->retryable;
        source = SOURCE_SERVICE;
        if (remote->details.is_object() && !remote->details.as_object().empty()) {
          data = json::Value::object();
          data->add("details", remote->details);
        }
        // A service that asked to be called later says when: the app tells
        // the person that time.
        if (remote->retryable && remote->retryAfterSeconds) {
          if (!data) data = json::Value::object();
          data->add("retryAfterSeconds", *remote->retryAfterSeconds);
        }
      }
      break;
    case Kind::Local:
      if (const auto* local = error.local_error()) retryable = local->kind() == zevaved_core::ErrorKind::Busy;
      break;
    default: break;
  }
}

RpcError RpcError::with_reason(RpcError error, std::string_view reason) {
  return with_data_member(std::move(error), "reason", json::Value(reason));
}

RpcError RpcError::with_source_kind(RpcError error, json::Value kind) {
  return with_data_member(std::move(error), "sourceKind", std::move(kind));
}

json::Value RpcError::to_json() const {
  json::Value out = json::Value::object();
  out.add("code", code);
  if (data) out.add("data", json::canonical(*data));
  out.add("message", message);
  out.add("retryable", retryable);
  out.add("source", source);
  return out;
}

json::Value error_json(const RpcError& error) {
  json::Value out = json::Value::object();
  out.add("code", error.code);
  if (error.data) out.add("data", json::canonical(*error.data));
  out.add("message", error.message);
  return out;
}

RpcError github_token_check(RpcError error) {
  if (error.code != code::UNAUTHORIZED) return error;
  return RpcError(code::UNAUTHORIZED, std::string(text::GITHUB_REJECTED_TOKEN));
}

RpcError untracked_source(RpcError error) {
  if (error.code != code::UNTRACKED) return error;
  RpcError out(code::INVALID_INPUT, std::move(error.message));
  return RpcError::with_reason(std::move(out), "no_source");
}

RpcError github_source_not_found(RpcError error) {
  if (error.code != code::NOT_FOUND) return error;
  return RpcError::with_source_kind(std::move(error), json::Value("github"));
}

}  // namespace zevaved_host::service

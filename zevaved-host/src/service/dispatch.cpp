#include "zevaved_host/dispatch.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;

RpcError not_available_yet(std::string_view method) {
  return RpcError(code::UNSUPPORTED, std::string(method) + " is not available yet");
}

std::expected<json::Value, RpcError> dispatch(Shared&, std::string_view method, json::Value) {
  // The stop itself is the connection loop's, after this reply is written.
  if (method == "service.stop") {
    json::Value result = json::Value::object();
    result.add("stopping", true);
    return result;
  }
  return std::unexpected(not_available_yet(method));
}

void refresh_groups_availability(Shared&, HostState&) {}

}  // namespace zevaved_host::service

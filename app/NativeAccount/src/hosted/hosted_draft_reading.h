#pragma once
// How the drafting and publishing actions talk to the host: one call whose
// failure is the app's, a draft read by its strict reader, and the ids of
// the hosted operations known before a change is sent.
#include <string>
#include <utility>
#include <vector>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz::hosted_reading {

// A named coroutine, so the awaited call is never a temporary (g++ 12).
inline tasks::Task<AppResult<JSONValue>> call(EngineClient& host, std::string method, JSONValue params) {
  auto sent = tasks::hostCall(host, std::move(method), std::move(params));
  EngineResult<JSONValue> reply = co_await sent;
  if (!reply) co_return std::unexpected(AppFailure(reply.error()));
  co_return std::move(*reply);
}

// A draft as the host presents it: exactly its ten keys and its rules.
inline AppResult<HostedDraft> draft(const JSONValue& value) {
  auto json = PersonalSyncSession::syncJSON(value);
  if (!json) return std::unexpected(AppFailure(json.error()));
  auto read = HostedDraft::fromWire(*json);
  if (!read) return std::unexpected(toAppFailure(read.error()));
  return std::move(*read);
}

inline std::vector<std::string> operationIDs(const std::vector<HostedOperation>& operations) {
  std::vector<std::string> out;
  out.reserve(operations.size());
  for (const auto& o : operations) out.push_back(o.id);
  return out;
}

inline JSONValue strings(const std::vector<std::string>& texts) {
  JSONValue::Array out;
  for (const auto& t : texts) out.emplace_back(t);
  return JSONValue(std::move(out));
}

}  // namespace ruroz::hosted_reading

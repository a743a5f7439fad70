#include "ruroz_skill_core/sync/sync_transport.h"

#include <condition_variable>
#include <mutex>
#include <random>

#include "zevaved_core/sync/base64.h"

namespace ruroz {

JSONValue SyncHTTPRequest::toJSONValue() const {
  JSONValue::Object q;
  for (const auto& [k, v] : query) q.emplace(k, v);
  JSONValue::Object o{{"method", method}, {"path", path}, {"query", JSONValue(std::move(q))}};
  if (body) o.emplace("body", zevaved_core::sync::base64::encode(*body));
  if (operationID) o.emplace("operationID", *operationID);
  return JSONValue(std::move(o));
}

std::chrono::system_clock::time_point SystemSyncClock::now() const { return std::chrono::system_clock::now(); }

double SystemSyncClock::jitter() const {
  constexpr std::uint64_t top = std::uint64_t{1} << 53;
  std::random_device source;
  std::uniform_int_distribution<std::uint64_t> draw(0, top);
  return static_cast<double>(draw(source)) / static_cast<double>(top);
}

std::expected<void, EngineError> SystemSyncClock::sleep(double seconds, std::stop_token stop) const {
  if (stop.stop_requested()) return std::unexpected(EngineError::cancelled());
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds > 0 ? seconds : 0));
  std::mutex m;
  std::condition_variable_any wake;
  std::unique_lock lock(m);
  if (wake.wait_until(lock, stop, until, [] { return false; }) || stop.stop_requested())
    return std::unexpected(EngineError::cancelled());
  return {};
}

}  // namespace ruroz

// The hosted source selections of `hosted.source`.
#include "zevaved_host/hosted_sources.h"

#include <algorithm>

#include "zevaved_host/rpc_error.h"
#include "zevaved_host/shared.h"
#include "zevaved_platform/fault.h"

namespace zevaved_host::service {

namespace {

bool stale(const HostedSourceEntry& entry, std::chrono::steady_clock::time_point now) {
  // A clock that went backwards leaves the entry fresh.
  return now > entry.stored && now - entry.stored >= hosted_source_lifetime();
}

}  // namespace

std::chrono::milliseconds hosted_source_lifetime() {
  return zevaved_platform::fault::test_milliseconds(REVIEW_LIFETIME_ENV).value_or(HOSTED_SOURCE_LIFETIME);
}

void purge_stale_entries(HostedSources& table, std::chrono::steady_clock::time_point now) {
  std::erase_if(table.entries, [&](const auto& entry) { return stale(entry.second, now); });
}

void store_hosted_source(HostedSources& table, std::string token, zevaved_core::sync::hosted::HostedSource source,
                         std::chrono::steady_clock::time_point now) {
  purge_stale_entries(table, now);
  while (table.entries.size() >= MAX_HOSTED_SOURCES) {
    auto oldest = std::ranges::min_element(table.entries, {}, [](const auto& e) { return e.second.sequence; });
    table.entries.erase(oldest);
  }
  table.entries.insert_or_assign(std::move(token),
                                 HostedSourceEntry{std::move(source), now, table.next_sequence++});
}

std::expected<zevaved_core::sync::hosted::HostedSource, RpcError> find_hosted_source(
    const HostedSources& table, std::string_view token, std::chrono::steady_clock::time_point now) {
  auto found = table.entries.find(std::string(token));
  if (found == table.entries.end() || stale(found->second, now))
    return std::unexpected(RpcError(code::REVIEW_STALE, std::string(REVIEW_SOURCE_AGAIN_TEXT)));
  return found->second.source;
}

}  // namespace zevaved_host::service

#pragma once
// The hosted source selections: the verified revision that `hosted.source`
// froze for a publication, kept in memory under an opaque token so that the
// draft save and the review that follow work on exactly that revision.
//
// An entry is usable for 600 seconds from its storing (a test harness may
// shorten that, see hosted_source_lifetime()); after that it stays,
// refused, until a later store purges it. The table holds at most
// MAX_HOSTED_SOURCES entries: each keeps a whole bundle, so the lifetime
// alone would let repeated calls grow it without bound.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zevaved_core/sync/hosted_operations.h"

namespace zevaved_host::service {

struct RpcError;

// How long a source selection stays usable.
inline constexpr std::chrono::seconds HOSTED_SOURCE_LIFETIME{600};
// HOSTED_SOURCE_LIFETIME, unless a test shortened it with
// ZEVAVED_TEST_REVIEW_LIFETIME_MS, the variable that shortens stored reviews.
std::chrono::milliseconds hosted_source_lifetime();
// Storing past this drops the oldest selection first.
inline constexpr std::size_t MAX_HOSTED_SOURCES = 16;

inline constexpr std::string_view REVIEW_SOURCE_AGAIN_TEXT = "review the source again (hosted.source)";

struct HostedSourceEntry {
  zevaved_core::sync::hosted::HostedSource source;
  std::chrono::steady_clock::time_point stored;
  std::uint64_t sequence = 0;  // storing order
};

struct HostedSources {
  std::unordered_map<std::string, HostedSourceEntry> entries;
  std::uint64_t next_sequence = 0;
};

// Removes every selection as old as its lifetime or older at `now`.
void purge_stale_entries(HostedSources& table, std::chrono::steady_clock::time_point now);

// Purges, makes room by dropping the oldest selections, and stores the source
// under `token` at `now`.
void store_hosted_source(HostedSources& table, std::string token, zevaved_core::sync::hosted::HostedSource source,
                         std::chrono::steady_clock::time_point now);

// A copy of the selection under the token while it is younger than its
// lifetime (a stored instant later than `now` counts as fresh); otherwise
// review_stale REVIEW_SOURCE_AGAIN_TEXT. The entry stays either way.
std::expected<zevaved_core::sync::hosted::HostedSource, RpcError> find_hosted_source(
    const HostedSources& table, std::string_view token, std::chrono::steady_clock::time_point now);

}  // namespace zevaved_host::service

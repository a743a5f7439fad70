#pragma once
// Small helpers shared by the sync engine's source files: the errors made
// from a borrowed text, and the checks and texts that several steps repeat.
#include <string>
#include <string_view>

#include "zevaved_core/sync/error.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_core::sync::detail {

// The service's reply breaks the protocol.
inline SyncError protocol(std::string_view text) { return SyncError::protocol(std::string(text)); }
// Local sync state must be recovered before the step can go on.
inline SyncError recovery(std::string_view text) { return SyncError::recovery_required(std::string(text)); }
// The library on disk or the local records stand in the step's way.
inline SyncError conflict(std::string_view text) { return SyncError::local_conflict(std::string(text)); }

// The same account on the same device.
inline bool same_account(const wire::Account& a, const wire::Account& b) {
  return a.accountID == b.accountID && a.deviceID == b.deviceID;
}

// A step that needs the partition began without loading it.
inline constexpr std::string_view kLoadedByBegin = "partition loaded by begin";

}  // namespace zevaved_core::sync::detail

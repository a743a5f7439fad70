// The rules every group operation shares: the gate, the preamble and the
// generation check around calls to the service.
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/engine.h"

namespace zevaved_core::sync {

std::expected<void, SyncError> SyncEngine::group_preamble() {
  if (!groups_available_) return std::unexpected(SyncError::unavailable(std::string(GROUPS_UNAVAILABLE_TEXT)));
  ZV_TRY(begin());
  if (sync_stopped_) return std::unexpected(SyncError::paused());
  return {};
}

std::expected<void, SyncError> SyncEngine::check_generation(std::uint64_t seen) const {
  if (generation() != seen) return std::unexpected(SyncError::paused());
  return {};
}

}  // namespace zevaved_core::sync

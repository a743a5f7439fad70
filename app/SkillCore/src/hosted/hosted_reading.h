#pragma once
// The refusal every strict reader of hosted and share values gives for a
// failed check: a bare protocolViolation.
#include <expected>

#include "ruroz_skill_core/sync/sync_json.h"

namespace ruroz::hosted_reading {

inline std::unexpected<SyncReadError> refuse() {
  return std::unexpected(SyncReadError(SyncFailure::protocolViolation()));
}

}  // namespace ruroz::hosted_reading

#pragma once
// The refusal every strict reader of hosted and share values gives for a
// failed check: a bare protocolViolation; and the one a stored hosted
// operation gets when it cannot be trusted again: recoveryRequired.
#include <expected>

#include "ruroz_skill_core/sync/sync_json.h"

namespace ruroz::hosted_reading {

inline std::unexpected<SyncReadError> refuse() {
  return std::unexpected(SyncReadError(SyncFailure::protocolViolation()));
}

inline std::unexpected<SyncReadError> recover() {
  return std::unexpected(SyncReadError(SyncFailure::of(SyncFailure::Kind::recoveryRequired)));
}

}  // namespace ruroz::hosted_reading

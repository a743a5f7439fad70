#pragma once
// The community client's refusal of an answer that is out of line: the whole
// answer is refused as an invalid response.
#include <expected>

#include "ruroz_skill_core/community/community_records.h"

namespace ruroz::community_detail {

inline std::unexpected<CommunityError> invalid() { return std::unexpected(CommunityError::invalidResponse()); }

}  // namespace ruroz::community_detail

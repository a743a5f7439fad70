#include "zevaved_core/sync/hosted.h"

#include "record_io.h"

namespace zevaved_core::sync::hosted {

ReadResult<HostedState> HostedState::deserialize(std::string_view text) { return json::read<HostedState>(text); }

void HostedState::serialize(std::string& out, bool first) const {
  detail::member_key(out, "hosted", first);
  detail::append(out, *this);
}

}  // namespace zevaved_core::sync::hosted

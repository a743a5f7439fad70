#include "zevaved_core/sync/hosted.h"

#include "record_io.h"

namespace zevaved_core::sync::hosted {

ReadResult<HostedState> HostedState::deserialize(std::string_view text) { return json::read<HostedState>(text); }

void HostedState::serialize(std::string& out, bool first) const {
  detail::member_key(out, "hosted", first);
  detail::append(out, *this);
}

}  // namespace zevaved_core::sync::hosted

// The codecs of the records declared in hosted.h, compiled here once for the
// whole tree.
template struct zevaved_contracts::json::Codec<zevaved_core::sync::hosted::Reconciliation>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::hosted::HostedOperation>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::hosted::HostedState>;

#include "zevaved_core/agents/group_links.h"

#include "../sync/record_io.h"

namespace zevaved_core::manage::group_links {

namespace detail = sync::detail;

std::expected<Connection, json::Error> Connection::deserialize(std::string_view text) {
  return json::read<Connection>(text);
}

std::expected<void, json::Error> Connection::serialize(std::string& out, bool first) const {
  return detail::append_member_checked(out, "connection", first, *this);
}

std::expected<OwnedConnection, json::Error> OwnedConnection::deserialize(std::string_view text) {
  return json::read<OwnedConnection>(text);
}

std::expected<std::string, json::Error> OwnedConnection::serialize() const { return json::to_text(*this); }

}  // namespace zevaved_core::manage::group_links

// The codecs of the records declared in group_links.h, compiled here once for the
// whole tree.
template struct zevaved_contracts::json::Codec<zevaved_core::manage::group_links::AgentLink>;
template struct zevaved_contracts::json::Codec<zevaved_core::manage::group_links::CodexOff>;
template struct zevaved_contracts::json::Codec<zevaved_core::manage::group_links::Connection>;
template struct zevaved_contracts::json::Codec<zevaved_core::manage::group_links::OwnedConnection>;

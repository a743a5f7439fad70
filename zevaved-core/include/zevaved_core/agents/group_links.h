#pragma once
// What connecting a placed collection to the agents did: the links made in
// the agents' skill folders, the Codex entries turned off and the entries
// that could not be connected, so that it can be verified and undone exactly.
// Kept inside the collection's local state and, machine-locally, as the
// document of a `group_agent_connections` row.
//
// The paths are read back from stored documents unchecked; code that acts on
// them must confine them to the agents' folders under `home` first.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/record.h"
#include "zevaved_core/sync/collection_key.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_core::manage::group_links {

namespace json = zevaved_contracts::json;

// The writers' one failure: a path whose bytes are not UTF-8 has no JSON form.
inline constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";

struct AgentLink {
  std::filesystem::path link;    // the link entry in an agent's skills folder
  std::filesystem::path target;  // the placed skill folder it points to
  std::optional<std::string> identity;  // the link's NodeId text, when recorded
  static constexpr std::string_view json_name = "AgentLink";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("link", &AgentLink::link),
        field("target", &AgentLink::target),
        field("identity", &AgentLink::identity),
    };
  }
  bool operator==(const AgentLink&) const = default;
};

struct CodexOff {
  std::filesystem::path file;  // the SKILL.md the Codex entry names
  std::optional<bool> before;  // the entry's `enabled` before; none when there was no entry
  static constexpr std::string_view json_name = "CodexOff";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("file", &CodexOff::file),
        field("before", &CodexOff::before),
    };
  }
  bool operator==(const CodexOff&) const = default;
};

struct Connection {
  std::vector<AgentLink> links;
  std::vector<CodexOff> codexOff;
  std::vector<std::string> notConnected;

  static std::expected<Connection, json::Error> deserialize(std::string_view text);
  // Appends the member `connection` (with a leading comma unless `first`).
  std::expected<void, json::Error> serialize(std::string& out, bool first = false) const;
  static constexpr std::string_view json_name = "Connection";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("links", &Connection::links),
        field("codexOff", &Connection::codexOff).or_default(),
        field("notConnected", &Connection::notConnected).or_default(),
    };
  }
  bool operator==(const Connection&) const = default;
};

struct OwnedConnection {
  std::filesystem::path home;
  std::optional<std::filesystem::path> destination;
  sync::wire::Account account;
  sync::groups::CollectionKey key;
  Connection connection;

  // The whole text of a `document` column.
  static std::expected<OwnedConnection, json::Error> deserialize(std::string_view text);
  std::expected<std::string, json::Error> serialize() const;
  static constexpr std::string_view json_name = "OwnedConnection";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("home", &OwnedConnection::home),
        field("destination", &OwnedConnection::destination),
        field("account", &OwnedConnection::account),
        field("key", &OwnedConnection::key),
        field("connection", &OwnedConnection::connection),
    };
  }
  bool operator==(const OwnedConnection&) const = default;
};

}  // namespace zevaved_core::manage::group_links

// These records' codecs are compiled once, in group_links.cpp.
extern template struct zevaved_contracts::json::Codec<zevaved_core::manage::group_links::AgentLink>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::manage::group_links::CodexOff>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::manage::group_links::Connection>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::manage::group_links::OwnedConnection>;

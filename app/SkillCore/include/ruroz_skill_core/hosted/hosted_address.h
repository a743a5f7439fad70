#pragma once
// The account's hosted publications as its publication list reports them,
// the address part alone as the address reply reports it, and who a skill of
// a group collection belongs to. The plain JSON forms check nothing; the
// strict readers check ids, status, slugs and the public page address
// against the service's web origin, and refuse with protocolViolation.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/hosted/hosted_types.h"
#include "ruroz_skill_core/sync/sync_json.h"

namespace ruroz {

// `origin` below is the web origin of the service's public pages, its text
// used as written: it must not end with "/", or no address matches.

struct HostedPublicationSummary {
  std::string publicationId;
  std::string skillId;
  std::string status;  // "draft", "published" or "withdrawn"
  std::optional<std::string> currentReleaseId;
  std::optional<std::string> slug;       // the live address slug
  std::optional<std::string> draftSlug;  // chosen in the draft, not yet live
  bool setupPublic = false;
  std::optional<std::string> canonicalUrl;

  const std::string& id() const { return publicationId; }
  // The public page address, when there is one and it parses.
  std::optional<std::string> page() const;
  // The draft's slug when it differs from the live one (or nothing is live).
  std::optional<std::string> pendingSlug() const;

  // The eight keys, all required by the strict reader.
  static std::span<const std::string_view> fields();
  // Not checked for private field names: a summary carries its skill's id.
  static SyncReadResult<HostedPublicationSummary> fromWire(const SyncJSON& value, std::string_view origin);

  // Absent optionals are left out; on reading they may be absent or null.
  JSONValue toJSONValue() const;
  static RecordResult<HostedPublicationSummary> read(const JSONValue& value);
  bool operator==(const HostedPublicationSummary& other) const;
};

struct HostedAddress {
  std::string publicationId;
  std::optional<std::string> slug;
  std::optional<std::string> draftSlug;
  bool setupPublic = false;
  std::optional<std::string> canonicalUrl;

  static SyncReadResult<HostedAddress> fromWire(const SyncJSON& value, std::string_view origin);
  // "slug" and "draftSlug" each present, null or a slug of at most 64 bytes.
  static bool slugs(const SyncJSON& value);
  // "canonicalUrl" present, null or an address of at most 2,048 bytes made
  // of the origin, "/u/", a handle, "/skills/" and the value's slug.
  static bool canonical(const SyncJSON& value, std::string_view origin);

  JSONValue toJSONValue() const;
  static RecordResult<HostedAddress> read(const JSONValue& value);
  bool operator==(const HostedAddress& other) const;
};

// Who a skill of a group collection belongs to.
struct GroupEntryOwner {
  // Came into the group through a member's share; no attribution once the
  // sharer is no longer a member.
  struct Share {
    std::string shareID;
    std::optional<HostedAttribution> sharedBy;
    bool operator==(const Share&) const = default;
  };
  // The group's own skill.
  struct Group {
    bool operator==(const Group&) const = default;
  };

  std::variant<Share, Group> owner;

  static GroupEntryOwner share(std::string shareID, std::optional<HostedAttribution> sharedBy) {
    return {Share{std::move(shareID), std::move(sharedBy)}};
  }
  static GroupEntryOwner group() { return {Group{}}; }

  // The line that names the owner: "Owned by group", "Shared by a former
  // member", "Shared by @handle" for a profile address "/u/<handle>", else
  // "Shared by " and the display name.
  std::string label() const;
  bool operator==(const GroupEntryOwner&) const = default;
};

}  // namespace ruroz

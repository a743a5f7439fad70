#pragma once
// One exact published release of a hosted skill and its publisher's public
// attribution. The plain JSON forms check nothing; the strict readers run
// the shared hosted checks and return a whole record or one failure: a
// refused check is protocolViolation, the strict decoding's own failures
// pass on unchanged.
#include <optional>
#include <string>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/hosted/hosted_skill_link.h"
#include "ruroz_skill_core/sync/sync_json.h"

namespace ruroz {

struct HostedAttribution {
  std::string displayName;
  std::optional<std::string> profileUrl;

  // Both keys present ("profileUrl" may be null), no private field names,
  // a display name of 1-100 scalars, and a present profile address of
  // 1-2,048 scalars that parses as a URL with a scheme (any scheme).
  static SyncReadResult<HostedAttribution> fromWire(const SyncJSON& value);
  // Built from a host value: the strict reader under the name the facades use.
  static SyncReadResult<HostedAttribution> presented(const SyncJSON& value) { return fromWire(value); }

  // "profileUrl" is left out when absent, and may be absent or null on reading.
  JSONValue toJSONValue() const;
  static RecordResult<HostedAttribution> read(const JSONValue& value);
  bool operator==(const HostedAttribution& other) const;
};

struct HostedRelease {
  std::string publicationId;
  std::string releaseId;
  std::string title;
  std::string summary;
  std::string license;
  std::optional<std::string> sourceCredit;
  HostedAttribution publisher;
  std::string bundleHash;
  std::string publishedAt;  // kept as the text received

  std::string id() const { return publicationId + "/" + releaseId; }
  // The release's app link; a release whose ids are not canonical ids (made
  // in code, never read) gets the inert link.
  HostedSkillLink link() const;

  // All nine keys present ("sourceCredit" may be null), no private field
  // names, then the ids, digest, date, metadata limits and the publisher.
  static SyncReadResult<HostedRelease> fromWire(const SyncJSON& value);
  static SyncReadResult<HostedRelease> presented(const SyncJSON& value) { return fromWire(value); }

  // "sourceCredit" is left out when absent, and may be absent or null on reading.
  JSONValue toJSONValue() const;
  static RecordResult<HostedRelease> read(const JSONValue& value);
  bool operator==(const HostedRelease& other) const;
};

}  // namespace ruroz

#pragma once
// A hosted publication before it is public: what the publishing form hands
// over (HostedDraftInput), the web-address slug rule and the draft as the
// host reports it. Every refusal is the bare protocolViolation; the
// publishing form words it for the user.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/hosted/hosted_wire.h"
#include "ruroz_skill_core/sync/sync_json.h"

namespace ruroz {

// The publishing form's draft, made only through `create`, which checks the
// texts exactly as given (nothing trimmed or re-cased).
class HostedDraftInput {
 public:
  // The metadata limits, and a present slug must be valid; else
  // protocolViolation.
  static std::expected<HostedDraftInput, SyncFailure> create(std::string title, std::string summary,
                                                             std::string license,
                                                             std::optional<std::string> sourceCredit,
                                                             std::optional<std::string> slug);

  const std::string& title() const { return title_; }
  const std::string& summary() const { return summary_; }
  const std::string& license() const { return license_; }
  const std::optional<std::string>& sourceCredit() const { return sourceCredit_; }
  const std::optional<std::string>& slug() const { return slug_; }

  // Absent optionals are left out. The reader requires the three texts and
  // checks nothing.
  JSONValue toJSONValue() const;
  static RecordResult<HostedDraftInput> read(const JSONValue& value);
  bool operator==(const HostedDraftInput&) const = default;

 private:
  HostedDraftInput() = default;
  std::string title_;
  std::string summary_;
  std::string license_;
  std::optional<std::string> sourceCredit_;
  std::optional<std::string> slug_;
};

namespace HostedSlug {

inline constexpr std::size_t maxLength = 64;

// A slug proposed from a title: compatibility-decomposed, lower-cased
// without a locale, ASCII letters and digits kept, every run of anything
// else one "-", at most 56 characters, no "-" at either end; "skill" when
// nothing is left. Never fails.
std::string fromTitle(std::string_view title);
// At most 64 bytes and the slug rule up to the very end of the text.
bool valid(std::string_view slug);

}  // namespace HostedSlug

struct HostedDraft {
  std::string publicationId;
  std::int64_t version = 0;
  std::string skillId;
  std::string revisionId;
  std::string title;
  std::string summary;
  std::string license;
  std::optional<std::string> sourceCredit;
  std::optional<std::string> currentReleaseId;
  std::string status;  // "draft", "published" or "withdrawn"

  static bool isField(std::string_view key);

  // Every key present (the optionals may be null), the strict wire reading,
  // then the rules: ids, version 1 to 2^31-1, status, metadata limits.
  static SyncReadResult<HostedDraft> fromWire(const SyncJSON& value);

  // All ten keys, the absent optionals as null. The plain reader checks no
  // rule.
  JSONValue toJSONValue() const;
  static RecordResult<HostedDraft> read(const JSONValue& value);
  bool operator==(const HostedDraft&) const = default;
};

}  // namespace ruroz

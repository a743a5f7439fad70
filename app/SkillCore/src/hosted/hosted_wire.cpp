// The shared checks of hosted values. Patterns, lengths and the timestamp
// come from the record rules; the Base64 codec is the host's strict one, so
// the app and the host agree on which file texts are canonical.
#include "ruroz_skill_core/hosted/hosted_wire.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <algorithm>
#include <array>
#include <set>

#include "ruroz_skill_core/qt_text.h"
#include "ruroz_skill_core/records/record_rules.h"
#include "zevaved_core/sync/base64.h"

namespace ruroz::HostedWire {

namespace {

namespace rules = record_rules;

std::unexpected<SyncFailure> refuse() { return std::unexpected(SyncFailure::protocolViolation()); }

Check holds(const SyncJSON& value, std::span<const std::string_view> required) {
  const auto* object = value.object();
  if (!object) return refuse();
  for (std::string_view key : required)
    if (!object->contains(key)) return refuse();
  return {};
}

Check equalsKeys(const SyncJSON& value, std::span<const std::string_view> expected) {
  const auto* object = value.object();
  if (!object) return refuse();
  const std::set<std::string_view> wanted(expected.begin(), expected.end());
  if (object->size() != wanted.size()) return refuse();
  for (std::string_view key : wanted)
    if (!object->contains(key)) return refuse();
  return {};
}

bool within(std::string_view text, std::size_t low, std::size_t high) {
  const std::size_t n = rules::scalars(text);
  return n >= low && n <= high;
}

std::optional<std::string> textMember(const SyncJSON& value, std::string_view key) {
  const SyncJSON* member = value.find(key);
  return member ? member->string() : std::nullopt;
}

}  // namespace

std::span<const std::string_view> privateFields() {
  static constexpr std::array<std::string_view, 8> fields = {
      "skillId", "revisionId", "accountId", "sourceSkillId", "sourceRevisionId", "deviceId", "email", "login"};
  return fields;
}

bool isPrivateField(std::string_view key) { return std::ranges::find(privateFields(), key) != privateFields().end(); }

Check keys(const SyncJSON& value, std::initializer_list<std::string_view> required) {
  return holds(value, std::span<const std::string_view>(required.begin(), required.size()));
}
Check keys(const SyncJSON& value, std::span<const std::string_view> required) { return holds(value, required); }

Check exactKeys(const SyncJSON& value, std::initializer_list<std::string_view> expected) {
  return equalsKeys(value, std::span<const std::string_view>(expected.begin(), expected.size()));
}
Check exactKeys(const SyncJSON& value, std::span<const std::string_view> expected) {
  return equalsKeys(value, expected);
}

Check isPublic(const SyncJSON& value, int depth) {
  if (depth > 31) return refuse();
  if (const auto* array = value.array()) {
    for (const auto& element : *array)
      if (auto checked = isPublic(element, depth + 1); !checked) return checked;
  } else if (const auto* object = value.object()) {
    for (const auto& [key, member] : *object) {
      if (isPrivateField(key)) return refuse();
      if (auto checked = isPublic(member, depth + 1); !checked) return checked;
    }
  }
  return {};
}

bool date(std::string_view text) { return rules::timestamp(text); }

std::optional<std::chrono::sys_seconds> httpDate(std::string_view text) {
  // "EEE, dd MMM yyyy HH:mm:ss 'GMT'": the date and the time are read apart
  // and joined in UTC, so the local zone (and its daylight-saving gaps) never
  // takes part.
  constexpr std::string_view zone = " GMT";
  if (!text.ends_with(zone)) return std::nullopt;
  const std::string_view stamp = text.substr(0, text.size() - zone.size());
  const std::size_t space = stamp.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const QLocale c = QLocale::c();
  const QDate day = c.toDate(qtext(stamp.substr(0, space)), QStringLiteral("ddd, dd MMM yyyy"));
  const QTime time = c.toTime(qtext(stamp.substr(space + 1)), QStringLiteral("HH:mm:ss"));
  if (!day.isValid() || !time.isValid()) return std::nullopt;
  const QDateTime instant(day, time, Qt::UTC);
  return std::chrono::sys_seconds(std::chrono::seconds(instant.toSecsSinceEpoch()));
}

bool hash(std::string_view text) { return rules::contentDigest(text); }

bool cursor(std::string_view text) {
  static const rules::TextPattern rule("^[A-Za-z0-9_-]{32,2048}\\z");
  return rule.matches(text);
}

Check metadata(std::string_view title, std::string_view summary, std::string_view license,
               const std::optional<std::string>& credit) {
  if (!within(title, 1, 100) || !within(summary, 0, 1024) || !within(license, 1, 500)) return refuse();
  if (credit && !within(*credit, 1, 2048)) return refuse();
  return {};
}

std::span<const std::string_view> issueCodes() {
  static constexpr std::array<std::string_view, 6> codes = {"unknown_frontmatter", "invalid_frontmatter",
                                                            "name_mismatch",       "missing_required_field",
                                                            "parser_limit",        "compatibility_unverified"};
  return codes;
}

Check issues(const SyncJSON::Array& list) {
  for (const auto& entry : list) {
    if (auto present = keys(entry, {"code", "path", "message"}); !present) return present;
    const auto code = textMember(entry, "code");
    if (!code || std::ranges::find(issueCodes(), *code) == issueCodes().end()) return refuse();
    const auto path = textMember(entry, "path");
    if (!path || !within(*path, 1, 240)) return refuse();
    const auto message = textMember(entry, "message");
    if (!message || !within(*message, 1, 500)) return refuse();
  }
  return {};
}

Check validation(const SyncJSON& value) {
  if (auto present = keys(value, {"baseline", "status", "issues"}); !present) return present;
  if (textMember(value, "baseline") != validationBaseline) return refuse();
  const auto status = textMember(value, "status");
  if (status != "conforming" && status != "warnings") return refuse();
  const auto* list = value.find("issues")->array();
  if (!list || list->size() > 100) return refuse();
  return issues(*list);
}

std::expected<std::string, SyncFailure> file(const SyncJSON& value, const SyncFileEntry& entry) {
  if (auto present = keys(value, {"dataBase64"}); !present) return std::unexpected(present.error());
  const auto unverified = std::unexpected(SyncFailure::invalidBundle(std::string(fileNotVerified)));
  const auto text = textMember(value, "dataBase64");
  if (!text || rules::bytes(*text) > maximumFileText) return unverified;
  auto bytes = zevaved_core::sync::base64::decode(*text);
  // The codec refuses missing padding and stray bits already; encoding back
  // states the rule itself: only the one canonical text of the bytes passes.
  if (!bytes || zevaved_core::sync::base64::encode(*bytes) != *text) return unverified;
  if (entry.size < 0 || bytes->size() != static_cast<std::uint64_t>(entry.size)) return unverified;
  if (SyncManifest::hash(*bytes) != entry.sha256) return unverified;
  return std::move(*bytes);
}

}  // namespace ruroz::HostedWire

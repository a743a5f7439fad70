// The cloud wire records: their checks and their value forms.
#include "zevaved_core/sync/wire.h"

#include <cstddef>

#include "record_io.h"
#include "zevaved_core/uuid.h"

namespace zevaved_core::sync::wire {

namespace {

constexpr std::string_view kMetadataPrefix = "metadata: ";
constexpr std::string_view kNameLengths = "display name is 1\u2013100 characters and description at most 1024";
constexpr std::string_view kProvenanceLength = "provenance field length";
constexpr std::string_view kCopiedFrom = "copiedFromSkillId";
constexpr std::string_view kNeedsScheme = "sourceUrl needs a scheme";
constexpr std::string_view kAccountIds = "account and device must be UUIDs";

// Characters (Unicode scalar values) of text that is known to be UTF-8.
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The text before the first ':' is a URI scheme: a letter, then letters,
// digits, '+', '-' or '.'.
bool has_scheme(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_letter(url[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = url[i];
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

SyncError metadata_error(std::string_view reason) {
  return SyncError::protocol(std::string(kMetadataPrefix) + std::string(reason));
}

}  // namespace

bool valid_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (i == 14) {
      if (c < '1' || c > '5') return false;
    } else if (i == 19) {
      if (c != '8' && c != '9' && c != 'a' && c != 'b') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::expected<std::string, Error> new_id() { return random_uuid(); }

std::expected<void, SyncError> Metadata::validate() const {
  const std::size_t name = characters(displayName);
  if (name < 1 || name > 100 || characters(description) > 1024) return std::unexpected(metadata_error(kNameLengths));
  const std::pair<const std::optional<std::string>*, std::size_t> limits[] = {
      {&provenance.sourceUrl, 2048},
      {&provenance.author, 200},
      {&provenance.license, 500},
      {&provenance.upstreamRevision, 200},
  };
  for (const auto& [field, max] : limits) {
    if (!*field) continue;
    const std::size_t n = characters(**field);
    if (n < 1 || n > max) return std::unexpected(metadata_error(kProvenanceLength));
  }
  if (provenance.copiedFromSkillId && !valid_id(*provenance.copiedFromSkillId))
    return std::unexpected(metadata_error(kCopiedFrom));
  if (provenance.sourceUrl && !has_scheme(*provenance.sourceUrl)) return std::unexpected(metadata_error(kNeedsScheme));
  return {};
}

// Built by the codec's value writer, which lists keys in ascending byte order
// and writes every none as null.
json::Value Metadata::to_value() const { return *json::to_value(*this); }

std::expected<Account, SyncError> Account::create(std::string_view account_id, std::string_view device_id) {
  if (!valid_id(account_id) || !valid_id(device_id)) return std::unexpected(SyncError::protocol(std::string(kAccountIds)));
  return Account{std::string(account_id), std::string(device_id)};
}

std::expected<void, SyncError> CloudSkill::validate(const Account& account) const {
  const bool deleted = state == "deleted";
  const bool ok = valid_id(skillId) && valid_id(currentRevisionId) && version >= 1 && version <= 2147483647 &&
                  owner.kind == "account" && owner.accountId && *owner.accountId == account.accountID &&
                  !owner.groupId && (deleted || state == "active") && deletedAt.has_value() == deleted &&
                  restoreUntil.has_value() == deleted;
  if (!ok) return std::unexpected(SyncError::protocol("skill " + skillId + " is not a valid personal skill"));
  return metadata.validate();
}

json::Value Event::serialize() const { return *json::to_value(*this); }

// --- JSON forms ---------------------------------------------------------------

ReadResult<Provenance> Provenance::deserialize(std::string_view text) { return json::read<Provenance>(text); }
ReadResult<Provenance> Provenance::from_value(const json::Value& v) { return json::from_value<Provenance>(v); }
std::size_t Provenance::field_of(std::string_view key) { return detail::field_of<Provenance>(key); }

ReadResult<Metadata> Metadata::deserialize(std::string_view text) { return json::read<Metadata>(text); }
ReadResult<Metadata> Metadata::from_value(const json::Value& v) { return json::from_value<Metadata>(v); }
void Metadata::serialize(std::string& out) const { detail::append(out, *this); }

ReadResult<Owner> Owner::deserialize(std::string_view text) { return json::read<Owner>(text); }

ReadResult<Account> Account::deserialize(std::string_view text) { return json::read<Account>(text); }
void Account::serialize(std::string& out, bool first) const {
  detail::member_key(out, "account", first);
  detail::append(out, *this);
}

ReadResult<CloudSkill> CloudSkill::deserialize(std::string_view text) { return json::read<CloudSkill>(text); }
void CloudSkill::serialize(std::string& out) const { detail::append(out, *this); }

ReadResult<Revision> Revision::deserialize(std::string_view text) { return json::read<Revision>(text); }
ReadResult<Revision> Revision::from_value(const json::Value& v) { return json::from_value<Revision>(v); }
std::size_t Revision::field_of(std::string_view key) { return detail::field_of<Revision>(key); }

ReadResult<Conflict> Conflict::deserialize(std::string_view text) { return json::read<Conflict>(text); }
ReadResult<Conflict> Conflict::from_value(const json::Value& v) { return json::from_value<Conflict>(v); }
std::size_t Conflict::field_of(std::string_view key) { return detail::field_of<Conflict>(key); }

ReadResult<Accepted> Accepted::deserialize(std::string_view text) { return json::read<Accepted>(text); }

ReadResult<Base> Base::deserialize(std::string_view text) { return json::read<Base>(text); }
void Base::serialize(std::string& out, bool first) const {
  detail::member_key(out, "base", first);
  detail::append(out, *this);
}

ReadResult<Upload> Upload::deserialize(std::string_view text) { return json::read<Upload>(text); }
ReadResult<Snapshot> Snapshot::deserialize(std::string_view text) { return json::read<Snapshot>(text); }

ReadResult<Event> Event::deserialize(std::string_view text) { return json::read<Event>(text); }
ReadResult<Event> Event::from_value(const json::Value& v) { return json::from_value<Event>(v); }
std::size_t Event::field_of(std::string_view key) { return detail::field_of<Event>(key); }

ReadResult<Changes> Changes::deserialize(std::string_view text) { return json::read<Changes>(text); }

ReadResult<OperationReceipt> OperationReceipt::deserialize(std::string_view text) {
  return json::read<OperationReceipt>(text);
}
void OperationReceipt::serialize(std::string& out) const { detail::append(out, *this); }

ReadResult<ErrorEnvelope> ErrorEnvelope::deserialize(std::string_view text) { return json::read<ErrorEnvelope>(text); }

std::string RemoteError::serialize() const {
  std::string out;
  detail::append(out, *this);
  return out;
}

}  // namespace zevaved_core::sync::wire

// The codecs of the records declared in wire.h and remote_error.h, compiled here once for the
// whole tree.
template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Provenance>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Metadata>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Owner>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Account>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::CloudSkill>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Revision>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Conflict>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Accepted>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Base>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Upload>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Snapshot>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Event>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Changes>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::OperationReceipt>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::ErrorEnvelope>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::RemoteError>;

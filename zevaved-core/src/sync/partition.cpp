#include "zevaved_core/sync/partition.h"
#include "zevaved_core/sync/partition_store.h"

#include "record_io.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/db.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_contracts/try.h"

namespace zevaved_core::sync::partition {

namespace {

// One statement: a new account gets a row, an existing row is replaced in
// place (a device change overwrites device_id).
constexpr std::string_view kUpsert =
    "INSERT INTO sync_partitions (account_id, device_id, issuer, document, updated_at)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "                 ON CONFLICT (account_id) DO UPDATE SET device_id = excluded.device_id, issuer = excluded.issuer,\n"
    "                   document = excluded.document, updated_at = excluded.updated_at";

}  // namespace

std::string_view to_string(SkillStatus status) { return json::Codec<SkillStatus>::name(status); }

std::optional<SkillStatus> skill_status_from(std::string_view name) {
  auto status = json::Codec<SkillStatus>::named(name);
  if (!status) return std::nullopt;
  return *status;
}

std::string_view to_string(PendingOperationKind kind) { return json::Codec<PendingOperationKind>::name(kind); }

ReadResult<std::vector<PendingOperation>> PendingOperation::deserialize(std::string_view text) {
  return json::read<std::vector<PendingOperation>>(text);
}

void PendingOperation::serialize(std::string& out, std::string_view key, const std::vector<PendingOperation>& operations,
                                 bool first) {
  detail::member_key(out, key, first);
  detail::append(out, operations);
}

Partition Partition::create(std::string issuer, wire::Account account) {
  Partition p;
  p.issuer = std::move(issuer);
  p.account = std::move(account);
  return p;
}

ReadResult<Partition> Partition::deserialize(std::string_view bytes) { return json::read<Partition>(bytes); }

std::expected<Partition, SyncError> Partition::decode(std::string_view bytes, std::string_view issuer,
                                                      const std::optional<wire::Account>& expected) {
  auto p = deserialize(bytes);
  if (!p) return std::unexpected(SyncError::recovery_required(std::string(kCannotBeRead) + p.error().text()));
  // Another schema is refused like another account: it is never read as
  // another layout.
  const bool belongs = p->schema == 1 && p->issuer == issuer &&
                       wire::Account::create(p->account.accountID, p->account.deviceID).has_value() &&
                       (!expected || (expected->accountID == p->account.accountID &&
                                      expected->deviceID == p->account.deviceID));
  if (!belongs) return std::unexpected(SyncError::account_mismatch());
  return std::move(*p);
}

namespace {

// The whole document written into `out`, replacing its content but keeping
// its room.
std::expected<void, SyncError> write_document(const Partition& p, std::string& out) {
  json::Writer w;
  w.out = std::move(out);
  w.out.clear();
  json::Codec<Partition>::write(w, p);
  out = std::move(w.out);
  if (w.error) return std::unexpected(SyncError(Error::internal(w.error->message)));
  return {};
}

// The document within its bounds, written into `out`.
std::expected<void, SyncError> encode_to(const Partition& p, std::string& out) {
  if (p.queue.size() > kMaxQueuedOperations) return std::unexpected(SyncError::recovery_required(std::string(kExceedsBounds)));
  ZV_TRY(write_document(p, out));
  if (out.size() > kMaxDocumentBytes) return std::unexpected(SyncError::recovery_required(std::string(kExceedsBounds)));
  return {};
}

}  // namespace

std::expected<std::string, SyncError> Partition::to_document() const {
  std::string text;
  ZV_TRY(write_document(*this, text));
  return text;
}

std::expected<std::string, SyncError> Partition::encode() const {
  std::string text;
  ZV_TRY(encode_to(*this, text));
  return text;
}

std::expected<void, SyncError> Partition::serialize(Db& db) const {
  std::string buffer;
  return serialize(db, buffer);
}

std::expected<void, SyncError> Partition::serialize(Db& db, std::string& buffer) const {
  ZV_TRY(encode_to(*this, buffer));
  auto stored = db.run(kUpsert, account.accountID, account.deviceID, issuer, Blob{buffer},
                       static_cast<std::int64_t>(unix_seconds()));
  if (!stored) return std::unexpected(SyncError(std::move(stored).error()));
  return {};
}

std::expected<Partition, SyncError> load(Db& db, std::string_view issuer, const wire::Account& account) {
  auto stored = ZV_TRY(read_document(db, account.accountID));
  if (!stored) return Partition::create(std::string(issuer), account);
  return Partition::decode(*stored, issuer, account);
}

std::expected<std::optional<std::string>, SyncError> read_document(Db& db, std::string_view account_id) {
  auto stmt = ZV_TRY(db.prepare("SELECT document FROM sync_partitions WHERE account_id = ?1"));
  ZV_TRY(stmt.bind(1, account_id));
  if (!ZV_TRY(stmt.step())) return std::nullopt;
  return stmt.column_text(0);
}

std::expected<std::string, SyncError> archive_document(Db& db, std::string_view account_id, std::string_view document) {
  std::string archive_id = ZV_TRY(wire::new_id());
  ZV_TRY(db.run("INSERT INTO sync_archives (archive_id, account_id, document, archived_at) VALUES (?1, ?2, ?3, ?4)",
                archive_id, account_id, Blob{document}, static_cast<std::int64_t>(unix_seconds())));
  return archive_id;
}

std::expected<bool, SyncError> is_archived(Db& db, std::string_view account_id, std::string_view document) {
  auto stmt = ZV_TRY(db.prepare("SELECT 1 FROM sync_archives WHERE account_id = ?1 AND document = ?2 LIMIT 1"));
  ZV_TRY(stmt.bind(1, account_id));
  ZV_TRY(stmt.bind(2, Blob{document}));
  return ZV_TRY(stmt.step());
}

}  // namespace zevaved_core::sync::partition

namespace zevaved_contracts::json {

using zevaved_core::sync::partition::Base64Bytes;

// A body that is not canonical Base64 is refused with the decoder's text,
// placed after the string like every refusal of a value's meaning.
Result<Base64Bytes> Codec<Base64Bytes>::read(Reader& r) {
  int c = r.peek_ws();
  if (c < 0) return std::unexpected(r.peek_error(kEofValue));
  if (c != '"') return std::unexpected(r.invalid_type(expected()));
  auto text = r.string();
  if (!text) return std::unexpected(std::move(text).error());
  auto bytes = zevaved_core::sync::base64::decode(*text);
  if (!bytes) return std::unexpected(r.error(bytes.error()));
  return Base64Bytes{std::move(*bytes)};
}

Result<Base64Bytes> Codec<Base64Bytes>::from_value(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(describe(v), expected()));
  auto bytes = zevaved_core::sync::base64::decode(v.as_string());
  if (!bytes) return std::unexpected(Error{std::move(bytes).error(), std::nullopt});
  return Base64Bytes{std::move(*bytes)};
}

// Base64 text holds no character that JSON escapes, so it is appended as is.
void Codec<Base64Bytes>::write(Writer& w, const Base64Bytes& b) {
  w.out.push_back('"');
  zevaved_core::sync::base64::encode_to(w.out, b.bytes);
  w.out.push_back('"');
}

Value Codec<Base64Bytes>::to_value(Writer&, const Base64Bytes& b) {
  return Value(zevaved_core::sync::base64::encode(b.bytes));
}

}  // namespace zevaved_contracts::json

// The codecs of the records declared in partition.h, compiled here once for the
// whole tree.
template struct zevaved_contracts::json::Codec<zevaved_core::sync::partition::LocalBinding>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::partition::PendingApply>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::partition::SkillState>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::partition::PendingOperation>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::partition::SnapshotProgress>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::partition::StoredResponse>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::partition::Partition>;

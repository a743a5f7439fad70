#pragma once
// The partition documents' rows: loading an account's document, reading its
// stored bytes and archiving a replaced document verbatim.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevaved_core/db.h"
#include "zevaved_core/sync/error.h"
#include "zevaved_core/sync/partition.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_core::sync::partition {

// The account's stored document, decoded for this issuer, account and
// device; a fresh one when none is stored (nothing is written until the
// first persist).
std::expected<Partition, SyncError> load(Db& db, std::string_view issuer, const wire::Account& account);
// The account's stored document exactly as stored; none without a row.
std::expected<std::optional<std::string>, SyncError> read_document(Db& db, std::string_view account_id);
// Keeps a verbatim copy of a replaced document in `sync_archives`; returns
// the new archive's id.
std::expected<std::string, SyncError> archive_document(Db& db, std::string_view account_id, std::string_view document);
// Whether `sync_archives` already keeps these exact bytes for the account.
std::expected<bool, SyncError> is_archived(Db& db, std::string_view account_id, std::string_view document);

}  // namespace zevaved_core::sync::partition

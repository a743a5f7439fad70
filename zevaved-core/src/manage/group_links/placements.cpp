// Whether a placement is still managed here, and retiring the links of
// collections whose placement is not.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/library/library.h"
#include "zevaved_core/manage/group_links.h"
#include "zevaved_core/sync/error.h"

namespace zevaved_core {

namespace fs = std::filesystem;
using manage::group_links::kRootFailed;
using manage::group_links::kRootReplaced;
using manage::group_links::OwnedConnection;
using zevaved_contracts::fill;

namespace {

// The line break and nineteen spaces are part of the statement's text.
constexpr std::string_view kActivePlacement =
    "SELECT EXISTS (SELECT 1 FROM managed_placements WHERE path = ?1 AND active = 1 AND account_id = ?2\n"
    "                   AND device_id = ?3 AND group_id = ?4 AND collection_id = ?5)";
constexpr std::string_view kRootAt = "SELECT identity, kind FROM roots WHERE path = ?1";
constexpr std::string_view kAllDocuments = "SELECT owner, document FROM group_agent_connections";

}  // namespace

std::expected<bool, Error> Engine::placement_active_for(std::string_view path, const sync::wire::Account& account,
                                                        const sync::groups::CollectionKey& key) {
  auto stmt = ZV_TRY(db_.prepare(kActivePlacement));
  ZV_TRY(stmt.bind_all(path, account.accountID, account.deviceID, key.groupId, key.collectionId));
  if (!ZV_TRY(stmt.step())) return false;
  return stmt.column_int(0) != 0;
}

bool Engine::is_active_placement(std::string_view path, const sync::wire::Account& account,
                                 const sync::groups::CollectionKey& key) {
  return placement_active_for(path, account, key).value_or(false);
}

std::expected<void, sync::SyncError> Engine::check_placement_root(const fs::path& placement) {
  using sync::SyncError;
  auto root = zevaved_platform::Root::open(placement);
  if (!root)
    return std::unexpected(
        SyncError::local_conflict(fill(kRootFailed, {zevaved_platform::display_path(placement), root.error().text()})));
  const std::string path = ZV_TRY(library::utf8_path(root->path()));
  auto stmt = ZV_TRY(db_.prepare(kRootAt));
  ZV_TRY(stmt.bind(1, path));
  if (!ZV_TRY(stmt.step()) || stmt.is_null(0)) return {};
  if (stmt.column_text(1) == "managed" && library::identity_matches(root->identity(), stmt.column_text(0))) return {};
  return std::unexpected(SyncError::local_conflict(fill(kRootReplaced, {zevaved_platform::display_path(placement)})));
}

std::expected<void, Error> Engine::retire_group_links() {
  std::vector<std::string> documents;
  {
    auto stmt = ZV_TRY(db_.prepare(kAllDocuments));
    while (ZV_TRY(stmt.step())) documents.push_back(stmt.column_text(1));
  }
  std::optional<Error> first;
  auto note = [&](Error error) {
    if (!first) first = std::move(error);
  };
  for (const std::string& text : documents) {
    auto read = OwnedConnection::deserialize(text);
    if (!read) {
      note(Error::incompatible_state(read.error().text()));
      continue;
    }
    const OwnedConnection& doc = *read;
    if (doc.destination) {
      // A database that cannot answer is no proof that the placement is
      // gone: the row waits for a later retirement.
      auto active =
          placement_active_for(zevaved_contracts::utf8_lossy(doc.destination->native()), doc.account, doc.key);
      if (!active) {
        note(std::move(active.error()));
        continue;
      }
      if (*active) continue;
    }
    if (auto done = connect_group_links(doc.home, doc.account, doc.key, doc.destination, {}, false, false); !done)
      note(std::move(done.error()));
  }
  if (first) return std::unexpected(std::move(*first));
  return {};
}

}  // namespace zevaved_core

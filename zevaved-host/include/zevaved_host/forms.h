#pragma once
// The JSON forms of the records that recur across host replies: file lists
// and bundles, skill metadata, cloud revisions and conflicts, agent choices,
// setup actions, update changes and unfinished journals.
//
// Every object comes out with its keys in ascending byte order; an optional
// member is always written, as null when the record has none. Lists keep the
// order of their source.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/journal/journal_record.h"
#include "zevaved_core/setup/setup.h"
#include "zevaved_core/sync/hosted.h"
#include "zevaved_core/sync/wire.h"
#include "zevaved_core/updates/updates.h"

namespace zevaved_host::service {

// [{executable, path, sha256, size}] in manifest order.
zevaved_contracts::json::Value files_json(const std::vector<zevaved_contracts::FileEntry>& files);
// {bundleHash, files}
zevaved_contracts::json::Value bundle_json(const zevaved_contracts::Bundle& bundle);
// {description, displayName, provenance {author, copiedFromSkillId, license,
// sourceUrl, upstreamRevision}}
zevaved_contracts::json::Value metadata_json(const zevaved_core::sync::wire::Metadata& metadata);
zevaved_contracts::json::Value revisions_json(const std::vector<zevaved_core::sync::wire::Revision>& revisions);
zevaved_contracts::json::Value conflicts_json(const std::vector<zevaved_core::sync::wire::Conflict>& conflicts);
// {claude, codex}
zevaved_contracts::json::Value agents_json(bool claude, bool codex);
zevaved_contracts::json::Value setup_actions_json(const std::vector<zevaved_core::manage::setup::SetupAction>& actions);
zevaved_contracts::json::Value changes_json(const std::vector<zevaved_core::manage::updates::Change>& changes);
// [{journalId, paths, title}]; a path that is not UTF-8 is shown with U+FFFD.
zevaved_contracts::json::Value journals_json(const std::vector<zevaved_core::manage::journal::JournalRecord>& journals);

// [{blocked, complete, kind, operationId, publicationId, rejectedFields,
// resolution, responseCode, responseStatus, uncertain}] in log order.
zevaved_contracts::json::Value hosted_operations_json(
    const std::vector<zevaved_core::sync::hosted::HostedOperation>& operations);

// The review reply with `reviewToken` and `expiresAt` (Unix seconds) added,
// its keys kept in byte order.
zevaved_contracts::json::Value with_review_token(zevaved_contracts::json::Value reply, std::string_view token,
                                                 std::int64_t expires_at);

// The last component of a path as text (invalid UTF-8 replaced); none for an
// empty path, a root, "." or a path ending in "..". A trailing "/" or "."
// after a name does not count.
std::optional<std::string> file_name_string(const std::filesystem::path& path);

}  // namespace zevaved_host::service

#pragma once
// One file of a downloaded bundle as the service sends it: a reply whose
// "dataBase64" holds the file's bytes. Every download that fetches files by
// index checks them here against the manifest entry they must match.
#include <expected>
#include <string>
#include <string_view>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/sync/error.h"
#include "zevaved_core/sync/releases.h"

namespace zevaved_core::sync {

// The file's bytes: "dataBase64" a string of at most TRANSFER_TEXT_LIMIT
// characters (the Base64 length of the largest file a bundle may hold), in
// the one canonical padded encoding, whose bytes have the entry's size and
// SHA-256. Text that does not decode is invalid_base64;
// every other failure is invalid_bundle with `mismatch_text`.
std::expected<std::string, SyncError> transferred_file(const zevaved_contracts::json::Value& reply,
                                                       const zevaved_contracts::FileEntry& entry,
                                                       std::string_view mismatch_text);

}  // namespace zevaved_core::sync

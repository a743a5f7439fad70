#pragma once
// The snapshot store: the exact bytes of every bundle the engine has reviewed
// or must reproduce, addressed by bundle hash. A stored bundle is a row of
// `snapshots` (its canonical manifest) and a folder "snapshots/<hash>/" whose
// files are named by their manifest position. The store only grows.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevaved_contracts/manifest.h"
#include "zevaved_core/error.h"

namespace zevaved_core {
class Engine;
}
namespace zevaved_platform {
class Root;
}

namespace zevaved_core::install {

// True for 64 lowercase hexadecimal digits: the only texts that may name a
// folder of the store.
bool is_bundle_hash(std::string_view text);

// Makes sure the bundle is stored. A present row is trusted only after a full
// load; a damaged or half-written copy is replaced.
std::expected<void, Error> store_snapshot(Engine& engine, const zevaved_contracts::Bundle& bundle);

// The row a store inserts last, once its folder is complete and flushed.
struct SnapshotRow {
  std::string hash;
  std::string manifest;  // the canonical manifest bytes
};

// store_snapshot up to its row: the folder is written, flushed and moved
// into place, and the row that must follow is returned for the caller to
// insert with insert_snapshot_row, in a transaction of its own if it likes.
// Nothing when the bundle is already stored (its row included).
std::expected<std::optional<SnapshotRow>, Error> store_snapshot_folder(Engine& engine,
                                                                       const zevaved_contracts::Bundle& bundle);
std::expected<void, Error> insert_snapshot_row(Engine& engine, const SnapshotRow& row);

// The stored bundle, every file checked against its manifest entry.
std::expected<zevaved_contracts::Bundle, Error> load_snapshot(Engine& engine, std::string_view bundle_hash);

// Removes every "snapshots/.tmp-*" entry of the state directory `state`:
// temporaries of stores that were interrupted. Links are removed, never
// followed. Nothing may be storing at the time (the engine's lease holds).
// Best effort: an entry that cannot be removed stays for the next open.
void sweep_snapshot_temporaries(const zevaved_platform::Root& state);

}  // namespace zevaved_core::install

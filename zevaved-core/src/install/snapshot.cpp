#include "zevaved_core/install/snapshot.h"

#include <array>
#include <optional>
#include <vector>

#include "bundle_write.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/spread.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/db.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/uuid.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::install {

namespace {

namespace contracts = zevaved_contracts;
using zevaved_platform::RenameMode;

constexpr std::string_view kFolder = "snapshots";
constexpr std::string_view kTempPrefix = "snapshots/.tmp-";
// Threads reading a stored bundle back, and the file count below which the
// calling thread reads it alone.
constexpr std::size_t kReaders = 8;
constexpr std::size_t kReadAlone = 16;

std::string missing_message(std::string_view hash) { return "snapshot " + std::string(hash) + " is missing"; }
std::string manifest_message(const contracts::AdmissionError& e) { return "snapshot manifest: " + e.text(); }
std::string read_message(std::string_view hash, std::string_view cause) {
  return "snapshot " + std::string(hash) + ": " + std::string(cause);
}
std::string damaged_message(std::string_view hash, const contracts::AdmissionError& e) {
  return "snapshot " + std::string(hash) + " is damaged: " + e.text();
}
std::string invalid_hash_message(std::string_view text) {
  return "not a bundle hash: " + contracts::json::debug_quote(text);
}

std::string final_folder(std::string_view hash) { return std::string(kFolder) + "/" + std::string(hash); }

// The text that follows "snapshot {}: " when a stored file cannot be read:
// the system's own words for a failed call, the layer's refusal otherwise.
std::string read_failure_text(const zevaved_platform::Error& e) {
  using K = zevaved_platform::Error::Kind;
  if (e.kind() == K::Io || e.kind() == K::InUse) return e.description();
  return e.text();
}

// Clears the final folder's name: an entry there is a copy that failed its
// load, a folder left without its row, or a stray. A directory goes as a
// tree; anything else (a file, a link, a FIFO) as one entry, which a tree
// removal would refuse and so leave the name blocked for good.
std::expected<void, Error> clear_final(const zevaved_platform::Root& root, const std::string& folder) {
  auto kind = ZV_TRY(root.kind(folder));
  if (!kind) return {};
  if (kind->is_directory()) {
    ZV_TRY(root.remove_tree(folder));
  } else {
    ZV_TRY(root.remove_file(folder));
  }
  return {};
}

// Removes a store's temporary folder unless the store got as far as renaming
// it into place: a partial copy left behind (a full disk, a failed write)
// would only take space that the next store then lacks.
class TemporaryFolder {
 public:
  TemporaryFolder(const zevaved_platform::Root& root, std::string rel) : root_(root), rel_(std::move(rel)) {}
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() {
    if (!kept_) (void)root_.remove_tree(rel_);
  }
  const std::string& rel() const { return rel_; }
  void keep() { kept_ = true; }

 private:
  const zevaved_platform::Root& root_;
  std::string rel_;
  bool kept_ = false;
};

}  // namespace

bool is_bundle_hash(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void sweep_snapshot_temporaries(const zevaved_platform::Root& state) {
  // A "snapshots" entry that is not a directory is left as it is: list()
  // refuses it (and a link is not followed).
  auto entries = state.list(kFolder);
  if (!entries) return;
  constexpr std::string_view kTempName = kTempPrefix.substr(kFolder.size() + 1);
  bool removed = false;
  for (const auto& entry : *entries) {
    if (!entry.name.starts_with(kTempName)) continue;
    const std::string rel = std::string(kFolder) + "/" + entry.name;
    removed |= (entry.kind.is_directory() ? state.remove_tree(rel) : state.remove_file(rel)).has_value();
  }
  if (removed) (void)state.sync_dir(kFolder);
}

std::expected<void, Error> store_snapshot(Engine& engine, const contracts::Bundle& bundle) {
  if (auto row = ZV_TRY(store_snapshot_folder(engine, bundle))) return insert_snapshot_row(engine, *row);
  return {};
}

std::expected<std::optional<SnapshotRow>, Error> store_snapshot_folder(Engine& engine,
                                                                       const contracts::Bundle& bundle) {
  std::string manifest = bundle.manifest().canonical_bytes();
  std::string hash = contracts::sha256_hex(manifest);
  {
    auto stmt = ZV_TRY(engine.db().prepare("SELECT EXISTS (SELECT 1 FROM snapshots WHERE bundle_hash = ?1)"));
    ZV_TRY(stmt.bind(1, hash));
    ZV_TRY(stmt.step());
    // Only a copy that loads back intact counts as stored; any failure means
    // the copy is rewritten below (the row stays as it is).
    if (stmt.column_int(0) != 0 && load_snapshot(engine, hash)) return std::nullopt;
  }

  const auto& root = engine.root();
  const std::string folder = final_folder(hash);
  ZV_TRY(clear_final(root, folder));

  // A fresh temporary name for every store: an interrupted store's leftovers
  // are never reused or read (the engine clears them when it opens).
  const std::string temp_name = std::string(kTempPrefix) + ZV_TRY(random_uuid());
  ZV_TRY(root.create_dir(temp_name));
  TemporaryFolder guard(root, temp_name);
  const std::string& temp = guard.rel();
  const auto& contents = bundle.contents();
  std::vector<std::string> names;
  names.reserve(contents.size());
  for (std::size_t i = 0; i < contents.size(); ++i) names.push_back(std::to_string(i));
  std::vector<zevaved_platform::NewFile> files;
  files.reserve(contents.size());
  for (std::size_t i = 0; i < contents.size(); ++i) files.push_back({names[i], contents[i]});
  ZV_TRY(detail::write_files(root, temp, files));
  ZV_TRY(root.sync_dir(temp));
  // NoReplace: an entry that reappeared at the final name fails the store
  // rather than being replaced.
  ZV_TRY(root.rename(temp, folder, RenameMode::NoReplace));
  guard.keep();
  ZV_TRY(root.sync_dir(kFolder));

  // The row comes last: a row always names a complete, flushed folder.
  return SnapshotRow{std::move(hash), std::move(manifest)};
}

std::expected<void, Error> insert_snapshot_row(Engine& engine, const SnapshotRow& row) {
  return engine.db().run(
      "INSERT INTO snapshots (bundle_hash, manifest, created_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT (bundle_hash) DO NOTHING",
      row.hash, Blob{row.manifest}, unix_seconds());
}

std::expected<contracts::Bundle, Error> load_snapshot(Engine& engine, std::string_view bundle_hash) {
  if (!is_bundle_hash(bundle_hash)) return std::unexpected(Error::invalid_input(invalid_hash_message(bundle_hash)));

  std::string manifest_bytes;
  {
    auto stmt = ZV_TRY(engine.db().prepare("SELECT manifest FROM snapshots WHERE bundle_hash = ?1"));
    ZV_TRY(stmt.bind(1, bundle_hash));
    if (!ZV_TRY(stmt.step())) return std::unexpected(Error::internal(missing_message(bundle_hash)));
    manifest_bytes = stmt.column_text(0);
  }
  auto manifest = contracts::Manifest::from_json(manifest_bytes);
  if (!manifest) return std::unexpected(Error::internal(manifest_message(manifest.error())));

  // Reads go through the state directory's Root, so a link planted in the
  // store is refused instead of followed; the folder is reached once and
  // its files read from it. The limit is the largest file a bundle may hold;
  // the exact size is checked against the manifest below.
  const std::array<std::string, 2> folder = {std::string(kFolder), std::string(bundle_hash)};
  auto stored = engine.root().open_folder(folder);
  if (!stored) return std::unexpected(Error::internal(read_message(bundle_hash, read_failure_text(stored.error()))));
  // The files are read side by side: an apply that did not review its
  // bundle in this process reads all of it back.
  const std::size_t count = manifest->entries().size();
  std::vector<std::optional<zevaved_platform::Result<zevaved_platform::FileContent>>> files(count);
  const std::size_t readers = count < kReadAlone ? 1 : contracts::spread_threads(kReaders);
  contracts::spread(count, readers,
                    [&](std::size_t i) { files[i] = stored->read_file(std::to_string(i), contracts::kMaxFileBytes); });
  std::vector<std::string> contents;
  contents.reserve(count);
  for (auto& file : files) {
    if (!*file) return std::unexpected(Error::internal(read_message(bundle_hash, read_failure_text(file->error()))));
    contents.push_back(std::move((*file)->bytes));
  }

  auto bundle = contracts::Bundle::make(std::move(*manifest), std::move(contents));
  if (!bundle) return std::unexpected(Error::internal(damaged_message(bundle_hash, bundle.error())));
  return std::move(*bundle);
}

}  // namespace zevaved_core::install

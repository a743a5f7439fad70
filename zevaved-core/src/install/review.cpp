#include "zevaved_core/install/review.h"

#include <algorithm>
#include <array>

#include "install_detail.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/db.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/install/snapshot.h"
#include "zevaved_core/library/library.h"
#include "zevaved_core/uuid.h"

namespace zevaved_core::install {

namespace {

namespace contracts = zevaved_contracts;
using zevaved_platform::Root;

constexpr std::string_view kUnsupportedName = "unsupported destination name ";
constexpr std::string_view kGitCheckout =
    " is a git checkout; update it with git. zevaved never replaces a folder containing .git";
constexpr std::string_view kDestinationPathPrefix = "destination ";
constexpr std::string_view kNested = "the destination and the engine state directory must not contain each other";
constexpr std::string_view kNoName = "cannot derive a destination name; pass --name";
constexpr std::string_view kUnsafeReplace = "cannot safely replace the destination: ";

constexpr std::string_view kExportManifest = "manifest.json";
constexpr std::uint64_t kExportManifestLimit = 69'632;

constexpr std::array<std::string_view, 4> kReservedStems = {"con", "prn", "aux", "nul"};

std::string shown_path(const std::filesystem::path& path) { return zevaved_platform::display_path(path); }

// "{}: {}" with the source path: every refusal of a bundle source.
Error source_error(const std::filesystem::path& path, const std::string& reason) {
  return Error::invalid_input(shown_path(path) + ": " + reason);
}

bool reserved_stem(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  for (auto& c : stem)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (std::find(kReservedStems.begin(), kReservedStems.end(), stem) != kReservedStems.end()) return true;
  // com1 to com9 and lpt1 to lpt9; com0 and lpt10 are ordinary names.
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' &&
         stem[3] <= '9';
}

// Characters no destination name may hold: controls (C0, DEL, C1) and the
// separators and wildcards some file systems reserve. Also refuses bytes that
// are not UTF-8, so every accepted name is text.
bool forbidden_character(std::string_view name) {
  if (zevaved_platform::display_path(name) != name) return true;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) return true;
    // U+0080 to U+009F are encoded C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) return true;
  }
  return false;
}

std::expected<contracts::Bundle, Error> read_export(const std::filesystem::path& path) {
  auto folder = Root::open(path);
  if (!folder) return std::unexpected(Error::from_input(folder.error(), shown_path(path)));
  auto manifest_bytes = folder->read_file(kExportManifest, kExportManifestLimit);
  if (!manifest_bytes) return std::unexpected(Error::from_input(manifest_bytes.error(), shown_path(path)));
  auto manifest = contracts::Manifest::from_json(manifest_bytes->bytes);
  if (!manifest) return std::unexpected(source_error(path, manifest.error().text()));
  std::vector<std::string> contents;
  const auto& entries = manifest->entries();
  contents.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The declared size is the read limit: a longer file is refused unread.
    auto file = folder->read_file("files/" + std::to_string(i), entries[i].size);
    if (!file) return std::unexpected(Error::from_input(file.error(), shown_path(path)));
    contents.push_back(std::move(file->bytes));
  }
  // The executable flags come from the manifest, never from the files' modes.
  auto bundle = contracts::Bundle::make(std::move(*manifest), std::move(contents));
  if (!bundle) return std::unexpected(source_error(path, bundle.error().text()));
  return std::move(*bundle);
}

struct SourceBundle {
  contracts::Bundle bundle;
  std::vector<std::string> ignored;
  std::optional<std::filesystem::path> path;  // absent for a bundle in memory
};

std::expected<SourceBundle, Error> read_source(const ReviewSource& source) {
  if (const auto* folder = std::get_if<ReviewSource::Folder>(&source.form)) {
    auto report = zevaved_platform::read_bundle_dir_reporting(folder->path);
    if (!report) return std::unexpected(Error::from_input(report.error(), shown_path(folder->path)));
    return SourceBundle{std::move(report->bundle), std::move(report->ignored), folder->path};
  }
  if (const auto* exported = std::get_if<ReviewSource::Export>(&source.form))
    return SourceBundle{ZV_TRY(read_export(exported->path)), {}, exported->path};
  return SourceBundle{std::get<contracts::Bundle>(source.form), {}, std::nullopt};
}

// The last component of the source's canonical path (links resolved).
std::expected<std::string, Error> derived_name(const std::optional<std::filesystem::path>& source) {
  if (!source) return std::unexpected(Error::invalid_input(std::string(kNoName)));
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(*source, ec);
  if (ec) return std::unexpected(Error::invalid_input(std::string(kNoName)));
  const auto last = canonical.filename().native();
  if (last.empty() || last == "." || last == "..") return std::unexpected(Error::invalid_input(std::string(kNoName)));
  return zevaved_platform::display_path(last);
}

}  // namespace

std::expected<void, Error> validate_destination_name(std::string_view name) {
  const bool refused = name.empty() || name.size() > 255 || name.front() == '.' || name.back() == ' ' ||
                       name.back() == '.' || forbidden_character(name) || reserved_stem(name);
  if (refused) return std::unexpected(Error::invalid_input(std::string(kUnsupportedName) + contracts::quote_path(name)));
  return {};
}

std::expected<void, Error> refuse_git_checkout(const std::optional<zevaved_platform::TreeFingerprint>& prior,
                                               std::string_view name) {
  if (prior && prior->holds_git())
    return std::unexpected(Error::invalid_input(std::string(name) + std::string(kGitCheckout), Reason::GitCheckout));
  return {};
}

}  // namespace zevaved_core::install

namespace zevaved_core {

std::expected<install::InstallReview, Error> Engine::review_install(const install::ReviewSource& source,
                                                                    const std::filesystem::path& into,
                                                                    std::optional<std::string> name,
                                                                    std::optional<std::string_view> root_kind) {
  using namespace install;
  ZV_TRY(manage::journal::require_no_pending_journal(*this));
  auto read = ZV_TRY(read_source(source));

  auto opened = Root::open(into);
  if (!opened)
    return std::unexpected(Error::from_input(opened.error(), std::string(kDestinationPathPrefix) + shown_path(into)));
  const Root root = std::move(*opened);
  if (path_within(path(), root.path()) || path_within(root.path(), path()))
    return std::unexpected(Error::invalid_input(std::string(kNested)));
  const auto support = ZV_TRY(root.support());
  if (!support.supported)
    return std::unexpected(Error::unsupported(shown_path(root.path()) + ": " + support.text));

  std::string folder = name ? std::move(*name) : ZV_TRY(derived_name(read.path));
  ZV_TRY(validate_destination_name(folder));
  // On a volume that ignores letter case an existing folder keeps its own
  // spelling.
  if (auto spelled = ZV_TRY(root.existing_spelling(folder))) folder = std::move(*spelled);

  const std::string root_id = ZV_TRY(library::bind_root(*this, root, root_kind.value_or(library::kLibraryKind)));

  auto prior = root.fingerprint(folder);
  if (!prior) {
    using K = zevaved_platform::Error::Kind;
    if (prior.error().kind() == K::Unsafe || prior.error().kind() == K::Unsupported)
      return std::unexpected(Error::unsupported(std::string(kUnsafeReplace) + prior.error().description()));
    return std::unexpected(Error(prior.error()));
  }
  ZV_TRY(refuse_git_checkout(*prior, folder));
  // The snapshot's row and the review's row go into one commit: the folder
  // is flushed in place before either, and a review always finds its bundle.
  const auto snapshot_row = ZV_TRY(store_snapshot_folder(*this, read.bundle));

  InstallReview review;
  review.review_id = ZV_TRY(random_uuid());
  const auto now = static_cast<std::int64_t>(std::min<std::uint64_t>(unix_seconds(), INT64_MAX - kReviewLifetime));
  review.bundle_hash = read.bundle.hash();
  const std::string root_text = ZV_TRY(library::utf8_path(root.path()));
  std::optional<std::string> prior_digest, prior_identity;
  if (*prior) {
    prior_digest = (*prior)->digest;
    prior_identity = (*prior)->identity.text();
  }
  review.expires_at = now + kReviewLifetime;
  auto transaction = ZV_TRY(Transaction::begin(db()));
  if (snapshot_row) ZV_TRY(insert_snapshot_row(*this, *snapshot_row));
  ZV_TRY(db().run(
      "INSERT INTO reviews (review_id, bundle_hash, root_path, root_identity, name, prior_digest,\n"
      "               prior_identity, created_at, expires_at, state, root_id)\n"
      "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'open', ?10)",
      review.review_id, review.bundle_hash, root_text, root.identity().text(), folder, prior_digest, prior_identity,
      now, review.expires_at, root_id));
  ZV_TRY(transaction.commit());

  review.prior = std::move(*prior);
  review.library_root = root.path();
  review.destination = root.path() / folder;
  review.name = std::move(folder);
  review.files = read.bundle.manifest().entries();
  for (const auto& entry : review.files) review.bytes += entry.size;
  review.ignored = std::move(read.ignored);
  hold_bundle(std::move(read.bundle));
  return review;
}

}  // namespace zevaved_core

// Reviewed sync changes: the review requests, their files read back, approval, and the one-request actions.
//
// A change that touches files is two steps. The host reviews it and hands
// back a token; the session reads the reviewed files back, shows them, and
// approving sends only that token, so the host applies exactly what was
// shown. The session never changes sync state itself.
#include <chrono>

#include "ruroz_native_account/host_sync_mapping.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_platform/root.h"

namespace ruroz {

namespace {

namespace contracts = zevaved_contracts;
namespace fs = std::filesystem;
namespace platform = zevaved_platform;

// Every awaitable here is built as a named value before it is awaited:
// g++ 12 mishandles argument temporaries made inside a co_await expression.

auto askReview(EngineClient& client, std::string method, JSONValue params) {
  return tasks::onClientThread(client, [&client, method = std::move(method), params = std::move(params)](
                                           std::stop_token stop) { return client.review(method, params, stop); });
}

auto addRoot(EngineClient& client, const fs::path& root) {
  return tasks::hostCall(client, "roots.add", JSONValue::object({{"path", root.string()}, {"create", true}}));
}

// Disk reads stay off the GUI thread too.
auto readReplaced(EngineClient& client, JSONValue replaces, fs::path destination) {
  return tasks::onClientThread(client,
                               [replaces = std::move(replaces), destination = std::move(destination)](std::stop_token) {
                                 return PersonalSyncSession::replacedBundle(replaces, destination);
                               });
}

// A folder named with a trailing separator is the same folder.
fs::path folderPath(fs::path folder) {
  if (!folder.has_filename() && folder.has_parent_path()) return folder.parent_path();
  return folder;
}

AppFailure noHost() { return AppFailure(EngineError::bundledHostMissing()); }

}  // namespace

// --- Review requests -----------------------------------------------------------

void PersonalSyncSession::reviewEnrollment(const Skill& skill, const SyncMetadata& metadata,
                                           std::optional<std::string> editing) {
  perform(
      [this, skill, metadata, editing = std::move(editing)] { return hostReviewEnrollment(skill, metadata, editing); });
}

void PersonalSyncSession::reviewInstallation(const SyncCloudSkill& skill, const fs::path& destination) {
  perform([this, skill, destination] { return hostReviewInstallation(skill, destination); });
}

void PersonalSyncSession::reviewRecoveryCopy(const SyncPendingOperation& operation, const fs::path& destination) {
  // The copy takes its names from the operation; without them there is
  // nothing to ask for, and no root is registered either.
  if (!operation.metadata()) return;
  perform([this, operation, destination, metadata = *operation.metadata()] {
    return hostReviewRecoveryCopy(operation, destination, metadata);
  });
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostReviewEnrollment(
    Skill skill, SyncMetadata metadata, std::optional<std::string> editing) {
  if (!host_) co_return std::unexpected(noHost());
  const fs::path folder = skill.folder();
  JSONValue::Object params = *metadataParams(metadata).asObject();
  std::string method;
  if (editing) {
    // An edit names the synced skill; the host knows its folder.
    method = "review.edit";
    params["skillId"] = *editing;
  } else {
    method = "review.enroll";
    params["root"] = folder.parent_path().string();
    params["name"] = folder.filename().string();
  }
  auto ask = askReview(*host_, std::move(method), JSONValue(std::move(params)));
  EngineResult<HostReview> reviewed = co_await ask;
  if (!reviewed) co_return std::unexpected(AppFailure(reviewed.error()));
  auto readBack = reviewedBundle(*reviewed);
  AppResult<SyncBundle> bundle = co_await readBack;
  if (!bundle) co_return std::unexpected(bundle.error());
  const bool cancelled = co_await tasks::cancelled();
  if (cancelled) co_return std::unexpected(AppFailure(TaskCancelled{}));

  hostReviewToken_ = reviewed->token;
  auto account = attachedAccount();
  if (!account) {
    // The token stored belongs to a review that will not be shown: the one
    // on screen, if any, must not be approved with it.
    setReview(std::nullopt);
    co_return std::unexpected(account.error());
  }
  SkillIdentity identity{1, reviewed->raw["localId"].string().value_or(""), std::nullopt, folder.string(), "", false};
  auto record = SyncEnrollmentReview::presenting(std::move(*account), std::move(identity), std::move(*bundle),
                                                 storedMetadata(reviewed->raw["metadata"], metadata),
                                                 std::chrono::system_clock::now(), reviewed->notSynced());
  setReview(Review{Review::Enrollment{std::move(record), std::move(editing)}});
  co_return succeeded;
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostReviewInstallation(SyncCloudSkill skill,
                                                                                       fs::path destination) {
  if (!host_) co_return std::unexpected(noHost());
  destination = folderPath(std::move(destination));
  auto approve = approveRoot(destination);
  AppResult<fs::path> root = co_await approve;
  if (!root) co_return std::unexpected(root.error());
  auto ask =
      askReview(*host_, "review.install",
                JSONValue::object(
                    {{"skillId", skill.skillId}, {"root", root->string()}, {"name", destination.filename().string()}}));
  EngineResult<HostReview> reviewed = co_await ask;
  if (!reviewed) co_return std::unexpected(AppFailure(reviewed.error()));
  auto readBack = reviewedBundle(*reviewed);
  AppResult<SyncBundle> bundle = co_await readBack;
  if (!bundle) co_return std::unexpected(bundle.error());
  auto read = readReplaced(*host_, reviewed->raw["replaces"], destination);
  std::expected<std::optional<SyncBundle>, AppFailure> replaced = co_await read;
  if (!replaced) co_return std::unexpected(replaced.error());
  const bool cancelled = co_await tasks::cancelled();
  if (cancelled) co_return std::unexpected(AppFailure(TaskCancelled{}));

  hostReviewToken_ = reviewed->token;
  auto account = attachedAccount();
  if (!account) {
    // The token stored belongs to a review that will not be shown: the one
    // on screen, if any, must not be approved with it.
    setReview(std::nullopt);
    co_return std::unexpected(account.error());
  }
  setReview(Review{SyncInstallReview::presenting(std::move(*account), std::move(skill), std::move(*bundle),
                                                 std::move(destination), std::move(*replaced))});
  co_return succeeded;
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostReviewRecoveryCopy(SyncPendingOperation operation,
                                                                                       fs::path destination,
                                                                                       SyncMetadata metadata) {
  if (!host_) co_return std::unexpected(noHost());
  destination = folderPath(std::move(destination));
  auto approve = approveRoot(destination);
  AppResult<fs::path> root = co_await approve;
  if (!root) co_return std::unexpected(root.error());
  JSONValue::Object params = *metadataParams(metadata).asObject();
  params["operationId"] = operation.id;
  params["root"] = root->string();
  params["name"] = destination.filename().string();
  auto ask = askReview(*host_, "review.recoveryCopy", JSONValue(std::move(params)));
  EngineResult<HostReview> reviewed = co_await ask;
  if (!reviewed) co_return std::unexpected(AppFailure(reviewed.error()));
  auto readBack = reviewedBundle(*reviewed);
  AppResult<SyncBundle> bundle = co_await readBack;
  if (!bundle) co_return std::unexpected(bundle.error());
  const bool cancelled = co_await tasks::cancelled();
  if (cancelled) co_return std::unexpected(AppFailure(TaskCancelled{}));

  hostReviewToken_ = reviewed->token;
  auto account = attachedAccount();
  if (!account) {
    // The token stored belongs to a review that will not be shown: the one
    // on screen, if any, must not be approved with it.
    setReview(std::nullopt);
    co_return std::unexpected(account.error());
  }
  setReview(Review{SyncRecoveryCopyReview::presenting(std::move(*account), operation.id, std::move(*bundle),
                                                      storedMetadata(reviewed->raw["metadata"], metadata),
                                                      std::move(destination))});
  co_return succeeded;
}

PersonalSyncSession::Task<AppResult<fs::path>> PersonalSyncSession::approveRoot(fs::path destination) {
  if (!host_) co_return std::unexpected(noHost());
  // The root stays registered even when the review then fails: the folder
  // is the user's chosen library place either way.
  fs::path root = folderPath(std::move(destination)).parent_path();
  auto add = addRoot(*host_, root);
  EngineResult<JSONValue> added = co_await add;
  if (!added) co_return std::unexpected(AppFailure(added.error()));
  co_return root;
}

PersonalSyncSession::Task<AppResult<SyncBundle>> PersonalSyncSession::reviewedBundle(HostReview review) {
  if (!host_) co_return std::unexpected(noHost());
  EngineClient* client = host_.get();
  // Each file is read window by window while the GUI thread stays free.
  std::function<AppResult<SyncBundle>(std::stop_token)> work = [review = std::move(review),
                                                                client](std::stop_token stop) {
    return HostSyncMapping::bundle(review.files, HostSyncMapping::reviewReader(*client, review.token, stop));
  };
  auto read = tasks::onClientThread(*client, std::move(work));
  AppResult<SyncBundle> bundle = co_await read;
  co_return bundle;
}

// --- Request values ---------------------------------------------------------------

JSONValue PersonalSyncSession::metadataParams(const SyncMetadata& metadata) {
  JSONValue::Object params{{"displayName", metadata.displayName}, {"description", metadata.description}};
  const SyncProvenance& p = metadata.provenance;
  // The copied-from id is the host's to set; it is never asked for.
  const std::pair<const char*, const std::optional<std::string>*> provenanceKeys[] = {
      {"sourceUrl", &p.sourceUrl},
      {"license", &p.license},
      {"author", &p.author},
      {"upstreamRevision", &p.upstreamRevision}};
  for (const auto& [key, value] : provenanceKeys)
    if (*value) params[key] = **value;
  return JSONValue(std::move(params));
}

SyncMetadata PersonalSyncSession::storedMetadata(const JSONValue& value, const SyncMetadata& fallback) {
  if (value.asObject())
    if (auto read = SyncMetadata::read(value)) return std::move(*read);
  SyncMetadata kept{fallback.displayName, fallback.description, {}};
  kept.provenance.sourceUrl = fallback.provenance.sourceUrl;
  kept.provenance.license = fallback.provenance.license;
  return kept;
}

std::expected<std::optional<SyncBundle>, AppFailure> PersonalSyncSession::replacedBundle(const JSONValue& value,
                                                                                         const fs::path& destination) {
  if (!value.asObject()) return std::optional<SyncBundle>();
  const auto* list = value["files"].asArray();
  if (!list) return std::unexpected(AppFailure(RecordError{"files"}));
  std::vector<HostReview::File> files;
  for (const JSONValue& element : *list) {
    auto file = HostReview::File::read(element);
    if (!file) return std::unexpected(AppFailure(RecordError{"files[]." + file.error().path}));
    files.push_back(std::move(*file));
  }

  // The listed paths come from the host: each is read inside the
  // destination only, through no link, and no larger than a bundle admits.
  const auto conflict = std::unexpected(AppFailure(SyncFailure::of(SyncFailure::Kind::localConflict)));
  auto root = platform::Root::open(destination);
  if (!root) return conflict;
  std::vector<SyncFileEntry> entries;
  std::vector<std::string> contents;
  for (const auto& f : files) {
    if (!SyncManifest::validatePath(f.path)) return conflict;
    if (f.size < 0 || static_cast<std::uint64_t>(f.size) > contracts::kMaxFileBytes) return conflict;
    auto content = root->read_file(f.path, contracts::kMaxFileBytes);
    if (!content) return conflict;
    entries.push_back({f.path, f.size, f.sha256, f.executable});
    contents.push_back(std::move(content->bytes));
  }
  // The contents are checked against the listing; then the whole against
  // the hash the host reviewed, when it gave one.
  auto bundle = SyncBundle::fromFiles(std::move(entries), std::move(contents));
  if (!bundle) return conflict;
  if (auto hash = value["bundleHash"].string(); hash && *hash != bundle->hash()) return conflict;
  return std::optional<SyncBundle>(std::move(*bundle));
}

// --- Approval and the one-request actions ------------------------------------------

void PersonalSyncSession::approveReview() {
  if (!review_ || !hostReviewToken_) return;
  // While another operation runs the approval waits with the user: the
  // review and its token stay, so nothing they approved vanishes unsent.
  if (busy_) return;
  // The token serves one apply, whatever its outcome.
  std::string token = *hostReviewToken_;
  setReview(std::nullopt);
  perform([this, token = std::move(token)] {
    return sendOne("operation.apply", JSONValue::object({{"reviewToken", token}}));
  });
}

void PersonalSyncSession::stop(const std::string& skillID) {
  hostCall("sync.stop", JSONValue::object({{"skillId", skillID}}));
}

// The host finds the local copy from the cloud skill: the view's selection
// is not sent.
void PersonalSyncSession::removeLocal(const std::string& skillID, const Skill&) {
  hostCall("sync.removeLocal", JSONValue::object({{"skillId", skillID}}));
}

void PersonalSyncSession::deleteCloud(const std::string& skillID) {
  hostCall("sync.delete", JSONValue::object({{"skillId", skillID}}));
}

void PersonalSyncSession::approveBinding(const std::string& skillID, const Skill&) {
  hostCall("sync.approveBinding", JSONValue::object({{"skillId", skillID}}));
}

void PersonalSyncSession::retain(const SyncPendingOperation& operation) {
  hostCall("sync.retain", JSONValue::object({{"operationId", operation.id}}));
}

void PersonalSyncSession::reconcile(const SyncPendingOperation& operation) {
  hostCall("sync.reconcile", JSONValue::object({{"operationId", operation.id}}));
}

}  // namespace ruroz

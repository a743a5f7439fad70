// Public hosted skills: pages of public releases, the inspection of one exact
// release until its files are downloaded and verified, and the import of an
// inspected release into the library's shared skills folder. None of these
// runs as the session's operation or publishes anything; each answer that
// does not match what was asked ends the call with nothing applied.
#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <system_error>

#include "../groups/group_host_reading.h"
#include "ruroz_native_account/host_sync_mapping.h"
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

std::unexpected<AppFailure> failed(AppFailure error) { return std::unexpected(std::move(error)); }
using group_reading::invalidResponse;

// Integral seconds since 1970, as they are; none for anything else. Seconds
// beyond the clock's range stand at its ends, so a far retry time still
// holds the caller back.
std::optional<Clock::time_point> secondsDate(const JSONValue& value) {
  const auto seconds = value.integer();
  if (!seconds) return std::nullopt;
  using Seconds = std::chrono::seconds;
  constexpr auto latest = std::chrono::floor<Seconds>(Clock::time_point::max()).time_since_epoch().count();
  constexpr auto earliest = std::chrono::ceil<Seconds>(Clock::time_point::min()).time_since_epoch().count();
  return Clock::time_point(Seconds(std::clamp<std::int64_t>(*seconds, earliest, latest)));
}

// A release as the host presents it, read by the strict release reader.
AppResult<HostedRelease> presentedRelease(const JSONValue& value) {
  auto json = PersonalSyncSession::syncJSON(value);
  if (!json) return failed(json.error());
  auto release = HostedRelease::presented(*json);
  if (!release) return failed(toAppFailure(release.error()));
  return std::move(*release);
}

// A complete inspection: its files read one after another through the host,
// the bundle checked against each file's size and hash and then against the
// release's and the host's bundle hash, and the validation report.
AppResult<HostedInspection> readInspected(const JSONValue& reply, const std::string& inspectionID,
                                          HostedRelease release, EngineClient& host, const std::stop_token& stop) {
  const auto* listed = reply["files"].asArray();
  if (!listed) return failed(RecordError{"files"});
  std::vector<HostReview::File> files;
  files.reserve(listed->size());
  for (const JSONValue& f : *listed) {
    auto file = HostReview::File::read(f);
    if (!file) return failed(RecordError{"files[]." + file.error().path});
    files.push_back(std::move(*file));
  }
  const HostSyncMapping::ChunkReader read = [&](const std::string& path, std::int64_t offset) {
    return host.call("public.inspect.read",
                     JSONValue::object({{"inspectionId", inspectionID}, {"path", path}, {"offset", offset}}), stop);
  };
  auto bundle = HostSyncMapping::bundle(files, read);
  if (!bundle) return failed(bundle.error());
  const std::string hash = bundle->hash();
  if (hash != release.bundleHash || reply["bundleHash"].string() != std::optional<std::string>(hash))
    return invalidResponse();
  auto validation = PersonalSyncSession::syncJSON(reply["validation"]);
  if (!validation) return failed(validation.error());
  return HostedInspection{std::move(release), std::move(*bundle), std::move(*validation)};
}

// The path with its parent folder's links resolved; a parent that does not
// resolve is compared as written.
fs::path resolvedParent(const fs::path& path) {
  std::error_code ec;
  fs::path parent = fs::weakly_canonical(path.parent_path(), ec);
  if (ec) parent = path.parent_path().lexically_normal();
  return parent / path.filename();
}

// The host's import review describes exactly the inspected bundle placed at
// `destination`.
bool reviewMatches(const HostReview& review, const SyncBundle& inspected, const fs::path& destination) {
  if (review.bundleHash != std::optional<std::string>(inspected.hash())) return false;
  const auto reviewed = review.raw["destination"].string();
  if (!reviewed || resolvedParent(*reviewed) != resolvedParent(destination)) return false;
  const auto& files = inspected.manifest.files;
  return std::ranges::equal(review.files, files, [](const HostReview::File& r, const SyncFileEntry& f) {
    return r.path == f.path && r.sha256 == f.sha256 && r.executable == f.executable;
  });
}

}  // namespace

PersonalSyncSession::Task<AppResult<PersonalSyncSession::PublicPage>> PersonalSyncSession::discoverPublic(
    std::optional<std::string> cursor) {
  if (!host_) co_return failed(EngineError::bundledHostMissing());
  EngineClient& host = *host_;
  // Asked on every page: the service may stop offering public skills
  // between two pages.
  auto askAvailability = tasks::hostCall(host, std::string("service.availability"), JSONValue::object());
  EngineResult<JSONValue> availability = co_await askAvailability;
  if (!availability) co_return failed(availability.error());
  if ((*availability)["publicDiscovery"].boolean() != true) co_return failed(PublicSkillsUnavailable{});
  const bool stopped = co_await tasks::cancelled();
  if (stopped) co_return failed(TaskCancelled{});

  JSONValue params = cursor ? JSONValue::object({{"cursor", *cursor}}) : JSONValue::object();
  auto askPage = tasks::hostCall(host, std::string("public.discover"), std::move(params));
  EngineResult<JSONValue> reply = co_await askPage;
  if (!reply) co_return failed(reply.error());

  PublicPage page;
  if (const auto* items = (*reply)["items"].asArray()) {
    page.items.reserve(items->size());
    // One release that does not read loses the whole page.
    for (const JSONValue& item : *items) {
      auto release = presentedRelease(item);
      if (!release) co_return failed(release.error());
      page.items.push_back(std::move(*release));
    }
  }
  page.next = (*reply)["nextCursor"].string();
  page.retryNotBefore = secondsDate((*reply)["retryNotBefore"]);
  co_return std::move(page);
}

PersonalSyncSession::Task<AppResult<HostInspectionStep>> PersonalSyncSession::inspectPublic(
    HostedSkillLink link, std::optional<std::string> inspectionID) {
  if (!host_) co_return failed(EngineError::bundledHostMissing());
  EngineClient& host = *host_;
  JSONValue params = inspectionID ? JSONValue::object({{"inspectionId", *inspectionID}})
                                  : JSONValue::object({{"publicationId", link.publicationID()},
                                                       {"releaseId", link.releaseID()}});
  auto ask = tasks::hostCall(host, std::string("public.inspect"), std::move(params));
  EngineResult<JSONValue> reply = co_await ask;
  if (!reply) co_return failed(reply.error());

  const auto id = (*reply)["inspectionId"].string();
  if (!id) co_return invalidResponse();
  HostInspectionStep step{*id, (*reply)["verifiedFiles"].integer().value_or(0), (*reply)["totalFiles"].integer(),
                          secondsDate((*reply)["retryNotBefore"]), std::nullopt};
  if ((*reply)["complete"].boolean() != true) co_return step;

  auto release = presentedRelease((*reply)["release"]);
  if (!release) co_return failed(release.error());
  if (release->publicationId != link.publicationID() || release->releaseId != link.releaseID())
    co_return invalidResponse();
  const bool stopped = co_await tasks::cancelled();
  if (stopped) co_return failed(TaskCancelled{});

  // Every file is read and hashed on the client's threads, so the GUI
  // thread stays free; a cancellation stops the read in flight. The work
  // is a named value: g++ 12 destroys a capturing temporary of a co_await
  // expression twice.
  std::function<AppResult<HostedInspection>(std::stop_token)> work =
      [reply = std::move(*reply), id = *id, release = std::move(*release), client = &host](std::stop_token stop) {
        return readInspected(reply, id, release, *client, stop);
      };
  AppResult<HostedInspection> inspection = co_await tasks::onClientThread(host, std::move(work));
  if (!inspection) co_return failed(inspection.error());
  const bool stoppedReading = co_await tasks::cancelled();
  if (stoppedReading) co_return failed(TaskCancelled{});
  step.inspection = std::move(*inspection);
  co_return std::move(step);
}

PersonalSyncSession::Task<AppResult<std::filesystem::path>> PersonalSyncSession::importPublic(std::string inspectionID,
                                                                                             SyncBundle inspected,
                                                                                             std::string name) {
  if (!host_) co_return failed(EngineError::bundledHostMissing());
  EngineClient& host = *host_;
  const fs::path skills = library_.shared();
  const fs::path destination = skills / name;

  // The folder becomes a library root, made when missing; it stays one
  // whatever happens to the import.
  auto addRoot = tasks::hostCall(host, std::string("roots.add"),
                                 JSONValue::object({{"path", skills.string()}, {"create", true}}));
  EngineResult<JSONValue> added = co_await addRoot;
  if (!added) co_return failed(added.error());
  const bool stopped = co_await tasks::cancelled();
  if (stopped) co_return failed(TaskCancelled{});

  auto askReview = tasks::hostCall(
      host, std::string("review.hostedImport"),
      JSONValue::object({{"inspectionId", inspectionID}, {"root", skills.string()}, {"name", name}}));
  EngineResult<JSONValue> reply = co_await askReview;
  if (!reply) co_return failed(reply.error());
  auto review = HostReview::read(*reply);
  if (!review) co_return failed(review.error());
  if (!reviewMatches(*review, inspected, destination)) co_return invalidResponse();
  // Nothing is applied for a caller that gave up.
  const bool stoppedReview = co_await tasks::cancelled();
  if (stoppedReview) co_return failed(TaskCancelled{});

  auto apply = tasks::hostCall(host, std::string("operation.apply"), JSONValue::object({{"reviewToken", review->token}}));
  EngineResult<JSONValue> applied = co_await apply;
  if (!applied) co_return failed(applied.error());
  if (auto placed = (*applied)["destination"].string()) co_return fs::path(*placed);
  co_return destination;
}

}  // namespace ruroz

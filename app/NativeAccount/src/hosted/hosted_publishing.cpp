// The publishing review, publishing, withdrawing and making a skill private.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "../groups/group_host_reading.h"
#include "hosted_draft_reading.h"
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {

namespace {

using group_reading::invalidResponse;
using Clock = std::chrono::system_clock;

// Seconds since 1970 as a point in time, held within what the clock can
// represent.
Clock::time_point deadlineAt(std::int64_t seconds) {
  using std::chrono::duration_cast;
  const auto most = duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
  const auto least = duration_cast<std::chrono::seconds>(Clock::duration::min()).count();
  return Clock::time_point(duration_cast<Clock::duration>(std::chrono::seconds(std::clamp(seconds, least, most))));
}

// "2026-12-16T10:00:00Z": UTC to the second.
std::string isoText(Clock::time_point at) {
  using namespace std::chrono;
  const auto day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{floor<seconds>(at - day)};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

AppResult<HostedAttribution> attributionFrom(const JSONValue& value) {
  auto json = PersonalSyncSession::syncJSON(value);
  if (!json) return std::unexpected(AppFailure(json.error()));
  auto read = HostedAttribution::presented(*json);
  if (!read) return std::unexpected(toAppFailure(read.error()));
  return std::move(*read);
}

AppResult<HostedRelease> releaseFrom(const JSONValue& value) {
  auto json = PersonalSyncSession::syncJSON(value);
  if (!json) return std::unexpected(AppFailure(json.error()));
  auto read = HostedRelease::presented(*json);
  if (!read) return std::unexpected(toAppFailure(read.error()));
  return std::move(*read);
}

// The release is the one reviewed: its files, its publisher and its
// publication.
bool releasesReview(const HostedRelease& release, const HostedPublicationReview& review) {
  return release.bundleHash == review.source.bundle.hash() &&
         release.publisher.displayName == review.attribution.displayName &&
         release.publisher.profileUrl == review.attribution.profileUrl &&
         release.publicationId == review.draft.publicationId;
}

}  // namespace

// --- Review --------------------------------------------------------------------------------

void PersonalSyncSession::reviewPublication(bool rights, bool unknownFields) {
  if (!hostedDraft_ || !hostedSource_) return;
  hostReviewPublication(rights, unknownFields);
}

void PersonalSyncSession::hostReviewPublication(bool rights, bool unknownFields) {
  if (!hostedDraft_ || !hostedSource_ || !hostSourceToken_) return;
  hostHostedPerform(true, [this, draft = *hostedDraft_, source = *hostedSource_, rights, unknownFields](
                              EngineClient& host, std::string epoch) {
    return hostReview(host, std::move(epoch), draft, source, rights, unknownFields);
  });
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostReview(EngineClient& host, std::string epoch,
                                                                          HostedDraft draft,
                                                                          HostedSourceReview source, bool rights,
                                                                          bool unknownFields) {
  const std::vector<std::string> before = hosted_reading::operationIDs(hostedOperations_);
  JSONValue::Object params{
      {"publicationId", draft.publicationId},
      {"expectedVersion", draft.version},
      {"confirmRedistributionRights", rights},
      {"acknowledgeUnknownFields", unknownFields},
  };
  SourceTokenBody body = [&host, params = std::move(params)](std::string token) {
    JSONValue::Object sent = params;
    sent["sourceToken"] = std::move(token);
    return hosted_reading::call(host, "hosted.review", JSONValue(std::move(sent)));
  };
  auto sent = withSourceToken(host, epoch, std::move(body));
  AppResult<JSONValue> reply = co_await sent;
  if (!reply && !refusedByService(reply.error())) co_return std::unexpected(reply.error());

  if (!reply) {
    // Refused: the service's own record of the review says why.
    auto settling = hostSettle(draft.publicationId, HostedOperation::Kind::review, before, host, epoch);
    AppResult<HostedSettlement> settled = co_await settling;
    if (!settled) co_return std::unexpected(settled.error());
    using K = HostedOperationResolution::Kind;
    std::string text(changeNotConfirmedText);
    if (settled->resolution && settled->resolution->kind == K::applied) text = changeAcceptedText;
    if (settled->resolution && settled->resolution->kind == K::rejected) {
      const auto& fields = settled->rejectedFields;
      text = std::ranges::find(fields, "/publisher/profileUrl") != fields.end() ? publicSetupRequired()
                                                                                : std::string(previewRefusedText);
    }
    setMessage(std::move(text));
    co_return succeeded;
  }

  const JSONValue& r = *reply;
  if (r["bundleHash"].string() != std::optional(source.bundle.hash())) co_return invalidResponse();
  auto token = r["reviewToken"].string();
  if (!token) co_return invalidResponse();
  const Clock::time_point deadline = deadlineAt(r["expiresAt"].integer().value_or(0));
  AppResult<HostedDraft> reviewed = hosted_reading::draft(r["draft"]);
  if (!reviewed) co_return std::unexpected(reviewed.error());
  auto disclosure = syncJSON(r["disclosure"]);
  if (!disclosure) co_return std::unexpected(AppFailure(disclosure.error()));
  AppResult<HostedAttribution> attribution = attributionFrom(r["attribution"]);
  if (!attribution) co_return std::unexpected(attribution.error());
  HostedPublicationReview review = HostedPublicationReview::presenting(
      std::move(source), std::move(*reviewed), r["reviewId"].string().value_or(""),
      r["contentHash"].string().value_or(""), isoText(deadline), std::move(*disclosure), std::move(*attribution),
      deadline);

  AppResult<void> current = co_await checkHostHosted(epoch, true);
  if (!current) co_return current;
  hostPublishToken_ = std::move(*token);
  setHostedReview(std::move(review));
  co_return succeeded;
}

// --- Publish -------------------------------------------------------------------------------

void PersonalSyncSession::publishPublication() {
  if (!hostedReview_) return;
  hostPublishPublication();
}

void PersonalSyncSession::hostPublishPublication() {
  if (!hostedReview_) return;
  if (!hostPublishToken_) {
    setHostedReview(std::nullopt);
    setMessage(std::string(publishNeedsReviewText));
    return;
  }
  // One review, one attempt: the token is gone before the gate decides.
  std::string token = std::move(*hostPublishToken_);
  hostPublishToken_.reset();
  hostHostedPerform(true, [this, review = *hostedReview_, token = std::move(token)](EngineClient& host,
                                                                                   std::string epoch) {
    return hostPublish(host, std::move(epoch), review, token);
  });
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostPublish(EngineClient& host, std::string epoch,
                                                                           HostedPublicationReview review,
                                                                           std::string token) {
  setHostedCurrent(std::nullopt);
  auto asked = hosted_reading::call(host, "hosted.publish", JSONValue::object({{"reviewToken", token}}));
  AppResult<JSONValue> reply = co_await asked;
  if (!reply) co_return std::unexpected(reply.error());
  AppResult<HostedRelease> release = releaseFrom((*reply)["release"]);
  if (!release) co_return std::unexpected(release.error());
  if (!releasesReview(*release, review)) co_return invalidResponse();

  AppResult<HostedDraft> draft = co_await hostReadDraft(release->publicationId, host);
  if (!draft) co_return std::unexpected(draft.error());
  AppResult<void> current = co_await checkHostHosted(epoch, true);
  if (!current) co_return current;
  const std::string publicationID = release->publicationId;
  setHostedReview(std::nullopt);
  setHostedDraft(std::move(*draft));
  setHostedCurrent(std::move(*release));

  AppResult<void> reloaded = co_await reloadHostAddress(publicationID, host, epoch);
  if (!reloaded) co_return reloaded;
  setMessage(std::string(publishedText));
  co_return succeeded;
}

// --- Withdraw, make private -----------------------------------------------------------------

void PersonalSyncSession::withdrawPublication() {
  if (!hostedDraft_) return;
  hostWithdrawPublication();
}

void PersonalSyncSession::hostWithdrawPublication() {
  if (!hostedDraft_) return;
  hostHostedPerform(true, [this, draft = *hostedDraft_](EngineClient& host, std::string epoch) {
    return hostWithdraw(host, std::move(epoch), draft);
  });
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostWithdraw(EngineClient& host, std::string epoch,
                                                                            HostedDraft draft) {
  setHostedCurrent(std::nullopt);
  auto asked = hosted_reading::call(
      host, "hosted.withdraw",
      JSONValue::object({{"publicationId", draft.publicationId}, {"expectedVersion", draft.version}}));
  AppResult<JSONValue> reply = co_await asked;
  if (!reply) co_return std::unexpected(reply.error());
  AppResult<HostedDraft> withdrawn = hosted_reading::draft((*reply)["draft"]);
  if (!withdrawn) co_return std::unexpected(withdrawn.error());
  // The answer must be about the publication asked for.
  if (withdrawn->publicationId != draft.publicationId) co_return invalidResponse();
  AppResult<void> current = co_await checkHostHosted(epoch, true);
  if (!current) co_return current;
  setHostedDraft(std::move(*withdrawn));

  AppResult<void> reloaded = co_await reloadHostAddress(draft.publicationId, host, epoch);
  if (!reloaded) co_return reloaded;
  setMessage(std::string(privateAgainText));
  co_return succeeded;
}

void PersonalSyncSession::makePrivate(const std::string& skillID) {
  const bool published = std::ranges::any_of(publications_, [&](const HostedPublicationSummary& p) {
    return p.skillId == skillID && p.status == "published";
  });
  if (!published) return;
  hostMakePrivate(skillID);
}

void PersonalSyncSession::hostMakePrivate(std::string skillID) {
  hostHostedPerform(true, [this, skillID = std::move(skillID)](EngineClient& host, std::string epoch) {
    return hostMakeSkillPrivate(host, std::move(epoch), skillID);
  });
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostMakeSkillPrivate(EngineClient& host,
                                                                                    std::string epoch,
                                                                                    std::string skillID) {
  auto asked = hosted_reading::call(host, "hosted.makePrivate", JSONValue::object({{"skillId", skillID}}));
  AppResult<JSONValue> reply = co_await asked;
  if (!reply) co_return std::unexpected(reply.error());
  AppResult<HostedDraft> draft = hosted_reading::draft((*reply)["draft"]);
  if (!draft) co_return std::unexpected(draft.error());
  // The answer must be about the skill asked for.
  if (draft->skillId != skillID) co_return invalidResponse();
  AppResult<void> current = co_await checkHostHosted(epoch, true);
  if (!current) co_return current;
  // A draft open for another publication stays as it is.
  if (hostedDraft_ && hostedDraft_->publicationId == draft->publicationId) setHostedDraft(std::move(*draft));

  AppResult<void> reloaded = co_await reloadHostPublications(host, epoch);
  if (!reloaded) co_return reloaded;
  setMessage(std::string(privateAgainText));
  co_return succeeded;
}

}  // namespace ruroz

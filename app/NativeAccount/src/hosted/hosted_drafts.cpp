// Preparing a publication: the verified source, its token, reading and saving drafts.
#include <algorithm>

#include "../groups/group_host_reading.h"
#include "hosted_draft_reading.h"
#include "ruroz_native_account/host_sync_mapping.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/records/record_rules.h"

namespace ruroz {

namespace {

using group_reading::invalidResponse;

// The revision's listed files, read chunk by chunk and checked as a bundle.
AppResult<SyncBundle> readListedRevision(const JSONValue& listed, const std::string& skillID,
                                         const std::string& revisionID, EngineClient& host,
                                         const std::stop_token& stop) {
  auto files = group_reading::decodeList<HostReview::File>(listed);
  if (!files) return std::unexpected(files.error());
  return HostSyncMapping::bundle(*files, HostSyncMapping::revisionReader(host, skillID, revisionID, stop));
}

bool staleSource(const AppFailure& error) {
  const auto* engine = std::get_if<EngineError>(&error);
  return engine && engine->kind() == EngineError::Kind::host && engine->code() == "review_stale";
}

constexpr std::string_view draftRefusedText =
    "The draft wasn\u2019t accepted. Check the title, summary, license and web address, then save again.";
constexpr std::string_view slugTakenText =
    "Another of your public skills already uses this web address. Choose a different one.";
constexpr std::string_view pageExistsText =
    "This skill already has a public page. Refresh to open it instead of starting another.";
constexpr std::string_view slugOrPageText =
    "This web address is taken, or this skill already has a public page. Refresh, then try a different address.";

std::string_view rejectedDraftText(const std::vector<std::string>& fields) {
  const bool skill = std::ranges::find(fields, "/skillId") != fields.end();
  const bool slug = std::ranges::find(fields, "/slug") != fields.end();
  if (skill && slug) return slugOrPageText;
  if (skill) return pageExistsText;
  if (slug) return slugTakenText;
  return draftRefusedText;
}

}  // namespace

// --- Sources -------------------------------------------------------------------------

PersonalSyncSession::Task<AppResult<HostedSourceReview>> PersonalSyncSession::hostSource(std::string skillID,
                                                                                        std::string revisionID,
                                                                                        EngineClient& host,
                                                                                        std::string epoch) {
  if (!status_ || !status_->account()) co_return std::unexpected(AppFailure(AccountFailure::signInRequired));
  const SyncAccount account = *status_->account();

  auto asked = hosted_reading::call(host, "hosted.source",
                                    JSONValue::object({{"skillId", skillID}, {"revisionId", revisionID}}));
  AppResult<JSONValue> reply = co_await asked;
  if (!reply) co_return std::unexpected(reply.error());

  // The files are read on the client's threads; the GUI thread stays free.
  std::function<AppResult<SyncBundle>(std::stop_token)> work =
      [files = (*reply)["files"], skillID, revisionID, client = &host](std::stop_token stop) {
        return readListedRevision(files, skillID, revisionID, *client, stop);
      };
  AppResult<SyncBundle> bundle = co_await tasks::onClientThread(host, std::move(work));
  if (!bundle) co_return std::unexpected(bundle.error());
  const std::string hash = bundle->hash();
  if ((*reply)["bundleHash"].string() != std::optional(hash)) co_return invalidResponse();

  auto history = hosted_reading::call(host, "sync.history", JSONValue::object({{"skillId", skillID}}));
  AppResult<JSONValue> revisions = co_await history;
  if (!revisions) co_return std::unexpected(revisions.error());
  auto listed = group_reading::decodeList<SyncRevision>((*revisions)["revisions"]);
  if (!listed) co_return std::unexpected(listed.error());
  const auto revision =
      std::ranges::find_if(*listed, [&](const SyncRevision& r) { return r.revisionId == revisionID; });
  if (revision == listed->end() || revision->bundleHash != hash) co_return invalidResponse();

  if (!status_) co_return invalidResponse();
  const auto& library = status_->cloudLibrary();
  const auto skill = std::ranges::find_if(library, [&](const SyncCloudSkill& s) { return s.skillId == skillID; });
  if (skill == library.end()) co_return invalidResponse();
  const SyncCloudSkill cloudSkill = *skill;

  AppResult<void> current = co_await checkHostHosted(epoch, true);
  if (!current) co_return std::unexpected(current.error());
  hostSourceToken_ = (*reply)["sourceToken"].string();
  auto validation = syncJSON((*reply)["validation"]);
  if (!validation) co_return std::unexpected(AppFailure(validation.error()));
  co_return HostedSourceReview::presenting(account, cloudSkill, *revision, std::move(*bundle),
                                           std::move(*validation));
}

PersonalSyncSession::Task<AppResult<JSONValue>> PersonalSyncSession::withSourceToken(EngineClient& host,
                                                                                    std::string epoch,
                                                                                    SourceTokenBody body) {
  if (!hostSourceToken_ || !hostedSource_) co_return invalidResponse();
  const std::string skillID = hostedSource_->skill.skillId;
  const std::string revisionID = hostedSource_->revision.revisionId;
  const std::string hash = hostedSource_->bundle.hash();

  auto first = body(*hostSourceToken_);
  AppResult<JSONValue> reply = co_await first;
  if (reply || !staleSource(reply.error())) co_return reply;

  // The host forgot the source: select it again, once. Its files are the
  // ones already verified only when the hash is still theirs.
  auto renewal = hosted_reading::call(host, "hosted.source",
                                      JSONValue::object({{"skillId", skillID}, {"revisionId", revisionID}}));
  AppResult<JSONValue> renewed = co_await renewal;
  if (!renewed) co_return std::unexpected(renewed.error());
  auto token = (*renewed)["sourceToken"].string();
  if ((*renewed)["bundleHash"].string() != std::optional(hash) || !token) co_return invalidResponse();
  AppResult<void> current = co_await checkHostHosted(epoch, true);
  if (!current) co_return std::unexpected(current.error());
  hostSourceToken_ = *token;
  auto second = body(*token);
  AppResult<JSONValue> again = co_await second;
  co_return again;
}

PersonalSyncSession::Task<AppResult<HostedDraft>> PersonalSyncSession::hostReadDraft(std::string publicationID,
                                                                                    EngineClient& host) {
  auto asked = hosted_reading::call(host, "hosted.draft.get", JSONValue::object({{"publicationId", publicationID}}));
  AppResult<JSONValue> reply = co_await asked;
  if (!reply) co_return std::unexpected(reply.error());
  co_return hosted_reading::draft(*reply);
}

// --- Preparing -------------------------------------------------------------------------

void PersonalSyncSession::preparePublication(const SyncCloudSkill& skill) {
  hostHostedPerform(true, [this, skill](EngineClient& host, std::string epoch) {
    return hostPreparePublication(host, std::move(epoch), skill);
  });
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostPreparePublication(EngineClient& host,
                                                                                      std::string epoch,
                                                                                      SyncCloudSkill skill) {
  setHostedCurrent(std::nullopt);
  setHostedDraft(std::nullopt);
  setHostedSource(std::nullopt);
  setHostedAddress(std::nullopt);

  AppResult<void> listed = co_await reloadHostPublications(host, epoch);
  if (!listed) co_return listed;

  // The source is always the skill's current revision, also for a draft
  // made from an older one.
  if (auto reusable = HostedVisibility::reusable(skill.skillId, publications_)) {
    const std::string publicationID = reusable->publicationId;
    AppResult<HostedDraft> draft = co_await hostReadDraft(publicationID, host);
    if (!draft) co_return std::unexpected(draft.error());
    AppResult<void> current = co_await checkHostHosted(epoch, true);
    if (!current) co_return current;
    setHostedDraft(std::move(*draft));

    auto asked = hosted_reading::call(host, "hosted.address", JSONValue::object({{"publicationId", publicationID}}));
    AppResult<JSONValue> address = co_await asked;
    if (!address) co_return std::unexpected(address.error());
    current = co_await checkHostHosted(epoch, true);
    if (!current) co_return current;
    auto read = HostedAddress::read(*address);
    if (!read) co_return std::unexpected(AppFailure(read.error()));
    // The address of another publication than asked for is not this one's.
    if (read->publicationId != publicationID) co_return invalidResponse();
    setHostedAddress(std::move(*read));
  }

  AppResult<HostedSourceReview> source = co_await hostSource(skill.skillId, skill.currentRevisionId, host, epoch);
  if (!source) co_return std::unexpected(source.error());
  setHostedSource(std::move(*source));
  co_return succeeded;
}

// --- Saving ------------------------------------------------------------------------------

void PersonalSyncSession::savePublicationDraft(const HostedDraftInput& input, const std::string& publicationID) {
  hostSavePublicationDraft(input, publicationID);
}

void PersonalSyncSession::hostSavePublicationDraft(HostedDraftInput input, std::string publicationID) {
  if (!hostedSource_ || !hostSourceToken_) return;
  // Another publication's id starts a new draft.
  std::optional<HostedDraft> current;
  if (hostedDraft_ && hostedDraft_->publicationId == publicationID) current = hostedDraft_;
  // A first draft goes under the caller's id when it is one, so that a save
  // repeated after a lost answer names the same publication.
  std::optional<std::string> fresh;
  if (!current && record_rules::canonicalID(publicationID)) fresh = publicationID;
  hostHostedPerform(true, [this, input = std::move(input), current = std::move(current), fresh = std::move(fresh)](
                              EngineClient& host, std::string epoch) {
    return hostSaveDraft(host, std::move(epoch), input, current, fresh);
  });
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostSaveDraft(EngineClient& host, std::string epoch,
                                                                             HostedDraftInput input,
                                                                             std::optional<HostedDraft> current,
                                                                             std::optional<std::string> freshID) {
  const std::vector<std::string> before = hosted_reading::operationIDs(hostedOperations_);
  JSONValue::Object params{
      {"expectedVersion", current ? current->version : std::int64_t{0}},
      {"title", input.title()},
      {"summary", input.summary()},
      {"license", input.license()},
      {"sourceCredit", input.sourceCredit() ? JSONValue(*input.sourceCredit()) : JSONValue()},
  };
  if (current)
    params["publicationId"] = current->publicationId;
  else if (freshID)
    params["publicationId"] = *freshID;
  if (input.slug()) params["slug"] = *input.slug();
  SourceTokenBody body = [&host, params = std::move(params)](std::string token) {
    JSONValue::Object sent = params;
    sent["sourceToken"] = std::move(token);
    return hosted_reading::call(host, "hosted.draft.save", JSONValue(std::move(sent)));
  };

  auto sent = withSourceToken(host, epoch, std::move(body));
  AppResult<JSONValue> reply = co_await sent;
  if (!reply) {
    if (!refusedByService(reply.error())) co_return std::unexpected(reply.error());
    auto settling = settleRefusedDraft(reply.error(), before, host, epoch);
    AppResult<void> settled = co_await settling;
    co_return settled;
  }
  AppResult<HostedDraft> saved = hosted_reading::draft((*reply)["draft"]);
  if (!saved) co_return std::unexpected(saved.error());
  AppResult<void> checked = co_await checkHostHosted(epoch, true);
  if (!checked) co_return checked;
  const std::string publicationID = saved->publicationId;
  setHostedDraft(std::move(*saved));

  AppResult<void> reloaded = co_await reloadHostAddress(publicationID, host, epoch);
  if (!reloaded) {
    if (!refusedByService(reloaded.error())) co_return reloaded;
    auto settling = settleRefusedDraft(reloaded.error(), before, host, epoch);
    AppResult<void> settled = co_await settling;
    co_return settled;
  }
  if (const auto& slug = input.slug()) {
    const bool confirmed = hostedAddress_ && (hostedAddress_->draftSlug == slug || hostedAddress_->slug == slug);
    if (!confirmed) setMessage(std::string(addressUnconfirmedText));
  }
  co_return succeeded;
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::settleRefusedDraft(AppFailure error,
                                                                                  std::vector<std::string> before,
                                                                                  EngineClient& host,
                                                                                  std::string epoch) {
  auto found = refusedPublication(std::move(error), HostedOperation::Kind::draft, before, host, epoch);
  AppResult<std::optional<std::string>> publication = co_await found;
  if (!publication) co_return std::unexpected(publication.error());
  if (!*publication) {
    setMessage(std::string(changeNotConfirmedText));
    co_return succeeded;
  }
  auto settling = hostSettle(**publication, HostedOperation::Kind::draft, std::move(before), host, epoch);
  AppResult<HostedSettlement> settled = co_await settling;
  if (!settled) co_return std::unexpected(settled.error());
  using K = HostedOperationResolution::Kind;
  std::string_view text = changeNotConfirmedText;
  if (settled->resolution && settled->resolution->kind == K::applied) text = changeAcceptedText;
  if (settled->resolution && settled->resolution->kind == K::rejected) text = rejectedDraftText(settled->rejectedFields);
  setMessage(std::string(text));
  co_return succeeded;
}

PersonalSyncSession::Task<AppResult<PersonalSyncSession::HostedSettlement>> PersonalSyncSession::hostSettle(
    std::string publicationID, HostedOperation::Kind kind, std::vector<std::string> existing, EngineClient& host,
    std::string epoch) {
  auto asked = hosted_reading::call(host, "hosted.settle",
                                    JSONValue::object({{"publicationId", publicationID},
                                                       {"kind", HostedOperation::name(kind)},
                                                       {"existing", hosted_reading::strings(existing)}}));
  AppResult<JSONValue> reply = co_await asked;
  if (!reply) co_return std::unexpected(reply.error());
  AppResult<void> current = co_await checkHostHosted(epoch, true);
  if (!current) co_return std::unexpected(current.error());
  HostedSettlement out{resolution((*reply)["resolution"].string()), {}};
  for (const auto& field : group_reading::listOrEmpty((*reply)["rejectedFields"]))
    if (auto text = field.string()) out.rejectedFields.push_back(std::move(*text));
  co_return out;
}

}  // namespace ruroz

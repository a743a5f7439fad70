// The user texts of skill updates: the host's refusals recognised by their
// reason, or by their wording when no reason came, and one sentence for every
// failed check, review or apply.
#include <algorithm>
#include <cctype>

#include "host_library_detail.h"
#include "ruroz_native_account/host_library.h"

namespace ruroz {

namespace {

using R = HostLibrary::UpdateRefusal;

struct RefusalRow {
  R refusal;
  std::string_view raw;
  std::string_view text;
};

constexpr std::string_view kNoValidSkillMD =
    "That selection would leave the skill without a valid SKILL.md, so nothing was changed. Include the source "
    "SKILL.md or merge it.";

constexpr RefusalRow kRefusals[] = {
    {R::noSource, "no_source",
     "This skill has no tracked source. Enter its GitHub repository or folder to compare it."},
    {R::managed, "managed",
     "This skill is managed by a plugin, a group or your agent. Make a personal copy to change it."},
    {R::missingSkillMD, "missing_skill_md", kNoValidSkillMD},
    {R::invalidFrontMatter, "invalid_front_matter", kNoValidSkillMD},
    {R::fileFolderSwap, "file_folder_swap",
     "A file and a folder swapped places between your copy and the source. Update this skill by hand; nothing was "
     "changed."},
    {R::nonPortableName, "non_portable_name",
     "The source has a file name that can\u2019t be used safely on every computer, so this skill isn\u2019t updated "
     "automatically. Nothing was changed."},
    {R::tooLarge, "too_large", "This skill is too large to compare safely. Update it by hand; nothing was changed."},
    {R::link, "link",
     "This skill contains a link to another location, so it isn\u2019t updated automatically. Nothing was changed."},
    {R::caseClash, "case_clash",
     "Two files differ only by upper and lower case, which some computers can\u2019t keep apart. Update this skill by "
     "hand; nothing was changed."},
    {R::other, "other",
     "Zevaved couldn\u2019t use the source for this update, so nothing was changed. Review it again."},
};

// Wordings of the host's refusals, earliest match first.
struct Phrase {
  std::string_view phrase;
  R refusal;
};
constexpr Phrase kPhrases[] = {
    {"no tracked upstream", R::noSource},
    {"managed", R::managed},
    {"is a file on one side and a folder", R::fileFolderSwap},
    {"a file is where a folder", R::fileFolderSwap},
    {"a folder is where a file", R::fileFolderSwap},
    {"not a portable file path", R::nonPortableName},
    {"not valid text", R::nonPortableName},
    {"too large", R::tooLarge},
    {"link", R::link},
    {"differ only by case", R::caseClash},
    {"differing only by case", R::caseClash},
    {"skill.md", R::missingSkillMD},
    {"front matter", R::invalidFrontMatter},
};

constexpr std::string_view kExpired =
    "This comparison expired after 10 minutes, so nothing was applied. It has been compared again; check the changes "
    "and apply.";
constexpr std::string_view kNotCompared =
    "Zevaved couldn\u2019t compare this skill with its source, so nothing was changed. Try again.";
constexpr std::string_view kChangedLocally =
    "This skill changed on your computer after the comparison, so nothing was applied. It has been compared again; "
    "check the changes and apply.";
constexpr std::string_view kPluginGone =
    "The plugin this skill was copied from isn\u2019t installed at user level any more. Enter another source to "
    "compare it.";
constexpr std::string_view kFolderGone =
    "The source folder for this skill can\u2019t be found. Enter its new location to compare it.";
constexpr std::string_view kGitHubUnreachable =
    "GitHub couldn\u2019t be reached. Check your connection and try again. Nothing was changed.";
constexpr std::string_view kSourceUnreadable = "The source couldn\u2019t be read right now. Try again. Nothing was changed.";
constexpr std::string_view kUpdateGeneral =
    "Zevaved couldn\u2019t finish this update, so nothing was changed. Your skill is unchanged; try again.";

const RefusalRow& row(R refusal) {
  return *std::ranges::find(kRefusals, refusal, &RefusalRow::refusal);
}

// One checked skill; absent for an element without a text id.
std::optional<HostUpdateFinding> finding(const JSONValue& item) {
  auto id = item["id"].string();
  if (!id) return std::nullopt;
  HostUpdateFinding out{.id = std::move(*id),
                        .name = item["name"].string().value_or(""),
                        .changedFiles = item["changedFiles"].integer().value_or(0),
                        .conflicts = item["conflicts"].integer().value_or(0),
                        .hasBaseline = item["hasBaseline"].boolean().value_or(false),
                        .upstreamCommit = item["upstreamCommit"].string(),
                        .failure = std::nullopt,
                        .sourceKind = item["source"].string().or_else([&] { return item["source"]["kind"].string(); })};
  if (const JSONValue& error = item["error"]; !error.isNull())
    out.failure = EngineError::host(error["code"].string().value_or(""), error["message"].string().value_or(""), false,
                                    std::nullopt, error["data"]);
  return out;
}

}  // namespace

std::optional<std::string> HostUpdateFinding::error() const {
  if (!failure) return std::nullopt;
  return HostLibrary::updateMessage(*failure, sourceKind);
}

std::optional<Date> HostUpdateFinding::retryNotBefore() const {
  if (!failure || failure->code() != "rate_limited") return std::nullopt;
  const auto seconds = failure->data()["retryNotBefore"].integer();
  if (!seconds) return std::nullopt;
  return detail::fromSeconds(*seconds);
}

bool HostUpdateFinding::needsReconnect() const { return failure && HostLibrary::needsGitHubReconnect(*failure); }

namespace {

const std::vector<std::string_view> kUpdateLists[] = {{"skills"}};

}  // namespace

AppResult<HostUpdateCheck> HostLibrary::updateCheck(const JSONValue& reply) {
  // The check time dates the results the app keeps; without it they cannot
  // be ordered against a later check.
  const auto checkedAt = reply["checkedAt"].integer();
  if (!checkedAt) return std::unexpected(AccountFailure::invalidResponse);
  HostUpdateCheck out{.checkedAt = detail::fromSeconds(*checkedAt), .skills = {}, .errors = detail::strings(reply["errors"])};
  if (const auto* items = reply["skills"].asArray())
    for (const auto& item : *items)
      if (auto found = finding(item)) out.skills.push_back(std::move(*found));
  return out;
}

AppResult<HostUpdateCheck> HostLibrary::checkUpdates(const std::optional<std::vector<std::string>>& ids) const {
  JSONValue::Object params;
  if (ids) params["ids"] = JSONValue(JSONValue::Array(ids->begin(), ids->end()));
  auto first = client_->call("updates.check", JSONValue(std::move(params)));
  if (!first) return std::unexpected(first.error());
  // The reply is the first page of the stored check; the status gives the rest.
  auto reply = client_->readLaterPages("updates.status", JSONValue::object(), std::move(*first), kUpdateLists);
  if (!reply) return std::unexpected(reply.error());
  return updateCheck(*reply);
}

AppResult<std::optional<HostUpdateCheck>> HostLibrary::updateStatus() const {
  auto reply = client_->callEveryPage("updates.status", JSONValue::object(), kUpdateLists);
  if (!reply) return std::unexpected(reply.error());
  if (reply->isNull()) return std::nullopt;
  return updateCheck(*reply);
}

std::string_view HostLibrary::rawValue(UpdateRefusal refusal) { return row(refusal).raw; }

std::string_view HostLibrary::refusalText(UpdateRefusal refusal) { return row(refusal).text; }

std::optional<HostLibrary::UpdateRefusal> HostLibrary::updateRefusal(std::string_view rawValue) {
  const auto* found = std::ranges::find(kRefusals, rawValue, &RefusalRow::raw);
  if (found == std::ranges::end(kRefusals)) return std::nullopt;
  return found->refusal;
}

std::optional<HostLibrary::UpdateRefusal> HostLibrary::updateRefusal(const EngineError& error) {
  const std::string code = error.code();
  if (code == "untracked") return R::noSource;
  if (code != "invalid_input") return std::nullopt;
  if (error.kind() != EngineError::Kind::host) return R::other;
  if (const auto reason = error.data()["reason"].string()) return updateRefusal(*reason).value_or(R::other);
  std::string message = error.message();
  std::ranges::transform(message, message.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [phrase, refusal] : kPhrases)
    if (message.find(phrase) != std::string::npos) return refusal;
  return R::other;
}

std::string HostLibrary::updateMessage(const AppFailure& error, const std::optional<std::string>& sourceKind) {
  if (std::holds_alternative<UpdateReviewExpired>(error)) return std::string(kExpired);
  const auto* engine = std::get_if<EngineError>(&error);
  if (!engine) return std::string(kNotCompared);
  if (engine->diskFull()) return std::string(EngineError::diskFullText);
  // An update whose answer was lost may have been applied.
  if (engine->changeMayHaveFinished()) return engine->userMessage();
  const std::string code = engine->code();
  if (code == "legacy_app_running") return std::string(EngineError::legacyAppRunning);
  const auto gitHub = [&] { return gitHubMessage(error, GitHubContext::importing, std::chrono::system_clock::now()); };
  if (needsGitHubReconnect(error)) return gitHub();
  if (const auto refusal = updateRefusal(*engine)) return std::string(refusalText(*refusal));

  const std::optional<std::string> kind = engine->data()["sourceKind"].string().or_else([&] { return sourceKind; });
  const bool gitHubLike = !kind || *kind == "github" || *kind == "duplicate";
  if (code == "review_stale") return std::string(kChangedLocally);
  if (code == "not_found" && !gitHubLike) return std::string(*kind == "plugin" ? kPluginGone : kFolderGone);
  if (code == "transport_unavailable" || code == "unavailable" || code == "offline")
    return std::string(gitHubLike ? kGitHubUnreachable : kSourceUnreadable);
  static constexpr std::string_view gitHubCodes[] = {"rate_limited", "not_found",         "forbidden", "unauthorized",
                                                     "secure_storage", "recovery_required", "busy"};
  if (std::ranges::find(gitHubCodes, code) != std::ranges::end(gitHubCodes)) return gitHub();
  return std::string(kUpdateGeneral);
}

}  // namespace ruroz

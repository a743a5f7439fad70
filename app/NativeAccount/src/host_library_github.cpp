// The user texts of the GitHub road: one sentence per failure, chosen by the
// error's code and the action that failed.
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <utility>

#include "ruroz_native_account/host_library.h"

namespace ruroz {

namespace {

constexpr std::string_view kSourceChanged =
    "The files on GitHub are different from the preview. Preview the skill again before adding it. Nothing was "
    "changed.";
constexpr std::string_view kReviewIncomplete =
    "Zevaved couldn\u2019t verify the files from GitHub, so nothing was changed. Preview the skill again.";
constexpr std::string_view kNotChecked =
    "Zevaved couldn\u2019t check those files from GitHub, so nothing was changed. Preview the skill again.";
constexpr std::string_view kTokenRefused =
    "GitHub didn\u2019t accept that token. Create a fine-grained token with Contents: read for the repositories you "
    "need, then try again. Nothing was stored.";
constexpr std::string_view kReconnect =
    "GitHub no longer accepts this computer\u2019s connection. Reconnect GitHub in Settings \u2192 Import, then "
    "try again. Nothing was changed.";
constexpr std::string_view kNotFound =
    "GitHub couldn\u2019t find that repository, folder or revision. A private repository needs a GitHub connection in "
    "Settings \u2192 Import. Nothing was changed.";
constexpr std::string_view kInvalid =
    "Zevaved can\u2019t import that. Check the repository, folder and revision: links, submodules, files over 20 MB "
    "and folders with more than 1,000 files aren\u2019t imported, and a skill needs a SKILL.md. Nothing was changed.";
// The lead of a refusal of one field of the request, by the field the host
// names; the host's own sentence says why.
constexpr std::pair<std::string_view, std::string_view> kFieldLeads[] = {
    {"repository", "Check the repository: "},
    {"folder", "Check the skill folder: "},
    {"ref", "Check the branch, tag or revision: "},
};
constexpr std::string_view kNothingChanged = " Nothing was changed.";
constexpr std::string_view kNameTaken =
    "A skill with that name is already in your library. Choose a different name, then try again. Nothing was "
    "changed.";
constexpr std::string_view kForbidden =
    "GitHub refused access to that repository. Check that the GitHub connection in Settings \u2192 Import can "
    "read it. Nothing was changed.";
constexpr std::string_view kUnreachable =
    "GitHub couldn\u2019t be reached. Check your connection and try again. Nothing was changed.";
constexpr std::string_view kUnsupported =
    "This computer\u2019s secure storage can\u2019t keep a GitHub connection for this profile. Public repositories "
    "still work.";
constexpr std::string_view kSecureStorage =
    "This computer\u2019s secure storage couldn\u2019t be used for the GitHub connection. Unlock your computer and "
    "try again. Nothing was changed.";
constexpr std::string_view kStale =
    "This preview expired. Preview the skill again before adding it. Nothing was changed.";
constexpr std::string_view kBusy = "Zevaved is finishing another change. Try again in a moment.";
constexpr std::string_view kRecovery =
    "An earlier library change was interrupted. Finish recovery in Settings \u2192 Library Setup, then try again. "
    "Nothing was changed.";
constexpr std::string_view kGeneral =
    "Zevaved couldn\u2019t finish that, so nothing was changed. Your skills on this computer are safe; try again.";
constexpr std::string_view kLimitedWait =
    "GitHub is limiting requests. Wait a few minutes, then try again. Nothing was changed.";

// The end of a rate limit as a time of day in the user's locale, while it is
// still ahead; the wait-a-few-minutes text otherwise.
std::string rateLimitText(const EngineError& error, Date now) {
  const auto retry = error.data()["retryNotBefore"].integer();
  if (retry && Date{std::chrono::seconds(*retry)} > now) {
    const QTime time = QDateTime::fromSecsSinceEpoch(*retry).time();
    return "GitHub is limiting requests. Try again after " +
           QLocale().toString(time, QLocale::ShortFormat).toStdString() + ". Nothing was changed.";
  }
  return std::string(kLimitedWait);
}

}  // namespace

bool HostLibrary::needsGitHubReconnect(const AppFailure& error) {
  const auto* engine = std::get_if<EngineError>(&error);
  if (!engine) return false;
  if (engine->code() == "unauthorized") return true;
  return engine->kind() == EngineError::Kind::host && engine->code() == "invalid_input" &&
         QString::fromStdString(engine->message()).contains(QStringLiteral("reconnect github"), Qt::CaseInsensitive);
}

std::string HostLibrary::gitHubMessage(const AppFailure& error, GitHubContext context, Date now) {
  if (std::holds_alternative<GitHubSourceChanged>(error)) return std::string(kSourceChanged);
  if (std::holds_alternative<GitHubReviewIncomplete>(error)) return std::string(kReviewIncomplete);
  const auto* engine = std::get_if<EngineError>(&error);
  if (!engine) return std::string(kNotChecked);
  if (engine->diskFull()) return std::string(EngineError::diskFullText);
  // An install whose answer was lost may have been made.
  if (engine->changeMayHaveFinished()) return engine->userMessage();
  const std::string code = engine->code();
  if (code == "legacy_app_running") return std::string(EngineError::legacyAppRunning);
  if (context == GitHubContext::connecting && (code == "unauthorized" || code == "invalid_input" || code == "forbidden"))
    return std::string(kTokenRefused);
  if (needsGitHubReconnect(error)) return std::string(kReconnect);
  if (code == "rate_limited") return rateLimitText(*engine, now);
  if (code == "invalid_input" && engine->kind() == EngineError::Kind::host && !engine->message().empty())
    if (const auto reason = engine->data()["reason"].string())
      for (const auto& [field, lead] : kFieldLeads)
        if (*reason == field) return std::string(lead) + engine->message() + std::string(kNothingChanged);
  struct Row {
    std::string_view code;
    std::string_view text;
  };
  static constexpr Row rows[] = {
      {"not_found", kNotFound},
      {"invalid_input", kInvalid},
      {"name_taken", kNameTaken},
      {"local_conflict", kNameTaken},
      {"forbidden", kForbidden},
      {"transport_unavailable", kUnreachable},
      {"unavailable", kUnreachable},
      {"offline", kUnreachable},
      {"unsupported", kUnsupported},
      {"secure_storage", kSecureStorage},
      {"review_stale", kStale},
      {"busy", kBusy},
      {"recovery_required", kRecovery},
  };
  for (const auto& row : rows)
    if (row.code == code) return std::string(row.text);
  return std::string(kGeneral);
}

}  // namespace ruroz

// The GitHub and update texts: which sentence each failure gets, by code,
// context, refusal reason or wording, and source kind.
#include <QDateTime>
#include <QLocale>
#include <QTest>

#include "qtest_main.h"
#include "ruroz_native_account/host_library.h"

using ruroz::AppFailure;
using ruroz::EngineError;
using ruroz::HostLibrary;
using ruroz::JSONValue;

namespace {

EngineError host(const char* code, const char* message = "the host's words", JSONValue data = {}) {
  return EngineError::host(code, message, false, std::nullopt, std::move(data));
}

JSONValue object(const char* key, JSONValue value) { return JSONValue::object({{key, std::move(value)}}); }

constexpr std::int64_t kNow = 1'800'000'000;

}  // namespace

class HostLibraryMessagesTest : public QObject {
  Q_OBJECT

 private slots:
  void gitHubMessages() {
    using C = HostLibrary::GitHubContext;
    const std::string tokenRefused =
        "GitHub didn\u2019t accept that token. Create a fine-grained token with Contents: read for the repositories "
        "you need, then try again. Nothing was stored.";
    const std::string reconnect =
        "GitHub no longer accepts this computer\u2019s connection. Reconnect GitHub in Settings \u2192 Import, "
        "then try again. Nothing was changed.";
    const std::string invalid =
        "Zevaved can\u2019t import that. Check the repository, folder and revision: links, submodules, files over 20 "
        "MB and folders with more than 1,000 files aren\u2019t imported, and a skill needs a SKILL.md. Nothing was "
        "changed.";
    const std::string general =
        "Zevaved couldn\u2019t finish that, so nothing was changed. Your skills on this computer are safe; try again.";
    const std::string wait = "GitHub is limiting requests. Wait a few minutes, then try again. Nothing was changed.";
    const std::string later =
        "GitHub is limiting requests. Try again after " +
        QLocale().toString(QDateTime::fromSecsSinceEpoch(kNow + 3600).time(), QLocale::ShortFormat).toStdString() +
        ". Nothing was changed.";
    struct Case {
      AppFailure error;
      C context;
      std::string text;
      bool reconnects = false;
    };
    const Case cases[] = {
        {ruroz::GitHubSourceChanged{}, C::importing,
         "The files on GitHub are different from the preview. Preview the skill again before adding it. Nothing was "
         "changed."},
        {ruroz::GitHubReviewIncomplete{}, C::connecting,
         "Zevaved couldn\u2019t verify the files from GitHub, so nothing was changed. Preview the skill again."},
        {ruroz::LibraryError{"disk full"}, C::importing,
         "Zevaved couldn\u2019t check those files from GitHub, so nothing was changed. Preview the skill again."},
        {host("legacy_app_running"), C::connecting, std::string(EngineError::legacyAppRunning)},
        // A refused token is worded by the action: setting it, or using it.
        {host("unauthorized"), C::connecting, tokenRefused, true},
        {host("unauthorized"), C::importing, reconnect, true},
        {host("forbidden"), C::connecting, tokenRefused},
        {host("invalid_input", "Token expired; RECONNECT GitHub"), C::importing, reconnect, true},
        {host("invalid_input", "Token expired; reconnect github"), C::connecting, tokenRefused, true},
        {host("invalid_input", "reconnect later"), C::importing, invalid},
        // A refusal of one field names it, with the host's reason.
        {host("invalid_input", "Enter a valid GitHub owner and repository.", object("reason", "repository")),
         C::importing, "Check the repository: Enter a valid GitHub owner and repository. Nothing was changed."},
        {host("invalid_input", "Use a plain folder path.", object("reason", "folder")), C::importing,
         "Check the skill folder: Use a plain folder path. Nothing was changed."},
        {host("invalid_input", "Use a plain branch.", object("reason", "ref")), C::importing,
         "Check the branch, tag or revision: Use a plain branch. Nothing was changed."},
        {host("invalid_input", "a link", object("reason", "link")), C::importing, invalid},
        // The reconnect test reads only host messages.
        {EngineError::protocolViolation("reconnect github"), C::importing, general},
        {host("rate_limited", "", object("retryNotBefore", kNow + 3600)), C::importing, later},
        {host("rate_limited", "", object("retryNotBefore", kNow)), C::importing, wait},
        {host("rate_limited", "", object("retryNotBefore", "soon")), C::importing, wait},
        {host("rate_limited"), C::connecting, wait},
        {host("not_found"), C::importing,
         "GitHub couldn\u2019t find that repository, folder or revision. A private repository needs a GitHub "
         "connection in Settings \u2192 Import. Nothing was changed."},
        {host("local_conflict"), C::importing,
         "A skill with that name is already in your library. Choose a different name, then try again. Nothing was "
         "changed."},
        {host("forbidden"), C::importing,
         "GitHub refused access to that repository. Check that the GitHub connection in Settings \u2192 Import "
         "can read it. Nothing was changed."},
        {host("offline"), C::importing,
         "GitHub couldn\u2019t be reached. Check your connection and try again. Nothing was changed."},
        {host("unsupported"), C::connecting,
         "This computer\u2019s secure storage can\u2019t keep a GitHub connection for this profile. Public "
         "repositories still work."},
        {host("secure_storage"), C::connecting,
         "This computer\u2019s secure storage couldn\u2019t be used for the GitHub connection. Unlock your computer "
         "and try again. Nothing was changed."},
        {host("review_stale"), C::importing,
         "This preview expired. Preview the skill again before adding it. Nothing was changed."},
        {host("busy"), C::importing, "Zevaved is finishing another change. Try again in a moment."},
        {host("recovery_required"), C::importing,
         "An earlier library change was interrupted. Finish recovery in Settings \u2192 Library Setup, then try "
         "again. Nothing was changed."},
        {EngineError::connectionLost("review.github", false), C::importing, general},
        {EngineError::timedOut(), C::connecting, general},
        {EngineError::endpointUnavailable("no host"), C::importing, general},
        {host("Forbidden"), C::connecting, general},
    };
    const ruroz::Date now{std::chrono::seconds(kNow)};
    for (const auto& c : cases) {
      QCOMPARE(HostLibrary::gitHubMessage(c.error, c.context, now), c.text);
      QCOMPARE(HostLibrary::needsGitHubReconnect(c.error), c.reconnects);
    }
  }

  void updateRefusalsAndMessages() {
    using R = HostLibrary::UpdateRefusal;
    const std::string other =
        "Zevaved couldn\u2019t use the source for this update, so nothing was changed. Review it again.";
    const std::string managed =
        "This skill is managed by a plugin, a group or your agent. Make a personal copy to change it.";
    const std::string noSkillMD =
        "That selection would leave the skill without a valid SKILL.md, so nothing was changed. Include the source "
        "SKILL.md or merge it.";
    const std::string unreachable =
        "GitHub couldn\u2019t be reached. Check your connection and try again. Nothing was changed.";
    const std::string folderGone =
        "The source folder for this skill can\u2019t be found. Enter its new location to compare it.";
    const std::string general =
        "Zevaved couldn\u2019t finish this update, so nothing was changed. Your skill is unchanged; try again.";
    const std::string gitHubNotFound = HostLibrary::gitHubMessage(host("not_found"), HostLibrary::GitHubContext::importing, {});
    struct Case {
      AppFailure error;
      std::optional<std::string> kind;
      std::optional<R> refusal;
      std::string text;
    };
    const Case cases[] = {
        {ruroz::UpdateReviewExpired{}, "github", std::nullopt,
         "This comparison expired after 10 minutes, so nothing was applied. It has been compared again; check the "
         "changes and apply."},
        {ruroz::LibraryError{"no such file"}, "local", std::nullopt,
         "Zevaved couldn\u2019t compare this skill with its source, so nothing was changed. Try again."},
        {host("legacy_app_running"), std::nullopt, std::nullopt, std::string(EngineError::legacyAppRunning)},
        // The data's reason decides before any wording.
        {host("invalid_input", "a link", object("reason", "too_large")), std::nullopt, R::tooLarge,
         "This skill is too large to compare safely. Update it by hand; nothing was changed."},
        {host("invalid_input", "a link", object("reason", "upstream_gone")), std::nullopt, R::other, other},
        {host("invalid_input", "", object("reason", "missing_skill_md")), std::nullopt, R::missingSkillMD, noSkillMD},
        {host("invalid_input", "update managed skills through their owner, or make a personal copy"), std::nullopt,
         R::managed, managed},
        {host("invalid_input", "a MANAGED skill holds a Link"), std::nullopt, R::managed, managed},
        {host("invalid_input", "src is a file on one side and a folder on the other"), std::nullopt, R::fileFolderSwap,
         "A file and a folder swapped places between your copy and the source. Update this skill by hand; nothing "
         "was changed."},
        {host("invalid_input", "name is not valid text"), std::nullopt, R::nonPortableName,
         "The source has a file name that can\u2019t be used safely on every computer, so this skill isn\u2019t "
         "updated automatically. Nothing was changed."},
        {host("invalid_input", "the tree holds a symbolic link"), std::nullopt, R::link,
         "This skill contains a link to another location, so it isn\u2019t updated automatically. Nothing was "
         "changed."},
        {host("invalid_input", "paths differing only by case"), std::nullopt, R::caseClash,
         "Two files differ only by upper and lower case, which some computers can\u2019t keep apart. Update this "
         "skill by hand; nothing was changed."},
        {host("invalid_input", "bad front matter in SKILL.md"), std::nullopt, R::missingSkillMD, noSkillMD},
        {host("invalid_input", "unusable front matter"), std::nullopt, R::invalidFrontMatter, noSkillMD},
        {host("invalid_input", "no tracked upstream"), std::nullopt, R::noSource,
         "This skill has no tracked source. Enter its GitHub repository or folder to compare it."},
        {host("invalid_input", "something else"), std::nullopt, R::other, other},
        {host("untracked", "", object("reason", "link")), "local", R::noSource,
         "This skill has no tracked source. Enter its GitHub repository or folder to compare it."},
        // A token GitHub refuses is worded as such before any refusal.
        {host("invalid_input", "reconnect GitHub", object("reason", "managed")), std::nullopt, R::managed,
         "GitHub no longer accepts this computer\u2019s connection. Reconnect GitHub in Settings \u2192 Import, "
         "then try again. Nothing was changed."},
        {host("review_stale"), "github", std::nullopt,
         "This skill changed on your computer after the comparison, so nothing was applied. It has been compared "
         "again; check the changes and apply."},
        {host("not_found"), "local", std::nullopt, folderGone},
        {host("not_found"), "plugin", std::nullopt,
         "The plugin this skill was copied from isn\u2019t installed at user level any more. Enter another source to "
         "compare it."},
        {host("not_found"), "github", std::nullopt, gitHubNotFound},
        {host("not_found"), std::nullopt, std::nullopt, gitHubNotFound},
        // The error's own source kind wins over the caller's.
        {host("not_found", "", object("sourceKind", "local")), "github", std::nullopt, folderGone},
        {host("not_found", "", object("sourceKind", "github")), "local", std::nullopt, gitHubNotFound},
        {host("offline"), "duplicate", std::nullopt, unreachable},
        {host("unavailable"), "local", std::nullopt, "The source couldn\u2019t be read right now. Try again. Nothing was changed."},
        {host("busy"), "local", std::nullopt, "Zevaved is finishing another change. Try again in a moment."},
        {host("rate_limited"), "github", std::nullopt,
         "GitHub is limiting requests. Wait a few minutes, then try again. Nothing was changed."},
        {host("internal"), "github", std::nullopt, general},
        {EngineError::timedOut(), std::nullopt, std::nullopt, general},
    };
    for (const auto& c : cases) {
      if (const auto* engine = std::get_if<EngineError>(&c.error))
        QCOMPARE(HostLibrary::updateRefusal(*engine), c.refusal);
      QCOMPARE(HostLibrary::updateMessage(c.error, c.kind), c.text);
    }
  }

  void refusalRawValues() {
    using R = HostLibrary::UpdateRefusal;
    for (const auto refusal : {R::noSource, R::managed, R::missingSkillMD, R::invalidFrontMatter, R::fileFolderSwap,
                               R::nonPortableName, R::tooLarge, R::link, R::caseClash, R::other})
      QCOMPARE(HostLibrary::updateRefusal(HostLibrary::rawValue(refusal)), std::optional(refusal));
    QCOMPARE(HostLibrary::rawValue(R::missingSkillMD), std::string_view("missing_skill_md"));
    QVERIFY(!HostLibrary::updateRefusal(std::string_view("Managed")));
  }
};

RUROZ_TEST(HostLibraryMessagesTest)
#include "host_library_messages_test.moc"

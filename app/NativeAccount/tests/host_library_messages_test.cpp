// The GitHub and update texts: which sentence each failure gets, by code,
// context, refusal reason or wording, and source kind.
#include <QDateTime>
#include <QLocale>
#include <QTest>
#include <functional>

#include "qtest_main.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_native_account/host_plugins.h"

using ruroz::AppFailure;
using ruroz::EngineError;
using ruroz::HostLibrary;
using ruroz::JSONValue;

namespace {

EngineError fromHost(const char* code, const char* message = "the host's words", JSONValue data = {}) {
  return EngineError::host(code, message, false, std::nullopt, std::move(data));
}

JSONValue singleMember(const char* key, JSONValue value) { return JSONValue::object({{key, std::move(value)}}); }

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
        {fromHost("legacy_app_running"), C::connecting, std::string(EngineError::legacyAppRunning)},
        // A refused token is worded by the action: setting it, or using it.
        {fromHost("unauthorized"), C::connecting, tokenRefused, true},
        {fromHost("unauthorized"), C::importing, reconnect, true},
        {fromHost("forbidden"), C::connecting, tokenRefused},
        {fromHost("invalid_input", "Token expired; RECONNECT GitHub"), C::importing, reconnect, true},
        {fromHost("invalid_input", "Token expired; reconnect github"), C::connecting, tokenRefused, true},
        {fromHost("invalid_input", "reconnect later"), C::importing, invalid},
        // A refusal of one field names it, with the host's reason.
        {fromHost("invalid_input", "Enter a valid GitHub owner and repository.", singleMember("reason", "repository")),
         C::importing, "Check the repository: Enter a valid GitHub owner and repository. Nothing was changed."},
        {fromHost("invalid_input", "Use a plain folder path.", singleMember("reason", "folder")), C::importing,
         "Check the skill folder: Use a plain folder path. Nothing was changed."},
        {fromHost("invalid_input", "Use a plain branch.", singleMember("reason", "ref")), C::importing,
         "Check the branch, tag or revision: Use a plain branch. Nothing was changed."},
        {fromHost("invalid_input", "a link", singleMember("reason", "link")), C::importing, invalid},
        // The reconnect test reads only host messages.
        {EngineError::protocolViolation("reconnect github"), C::importing, general},
        {fromHost("rate_limited", "", singleMember("retryNotBefore", kNow + 3600)), C::importing, later},
        {fromHost("rate_limited", "", singleMember("retryNotBefore", kNow)), C::importing, wait},
        {fromHost("rate_limited", "", singleMember("retryNotBefore", "soon")), C::importing, wait},
        {fromHost("rate_limited"), C::connecting, wait},
        {fromHost("not_found"), C::importing,
         "GitHub couldn\u2019t find that repository, folder or revision. A private repository needs a GitHub "
         "connection in Settings \u2192 Import. Nothing was changed."},
        {fromHost("local_conflict"), C::importing,
         "A skill with that name is already in your library. Choose a different name, then try again. Nothing was "
         "changed."},
        {fromHost("forbidden"), C::importing,
         "GitHub refused access to that repository. Check that the GitHub connection in Settings \u2192 Import "
         "can read it. Nothing was changed."},
        {fromHost("offline"), C::importing,
         "GitHub couldn\u2019t be reached. Check your connection and try again. Nothing was changed."},
        {fromHost("unsupported"), C::connecting,
         "This computer\u2019s secure storage can\u2019t keep a GitHub connection for this profile. Public "
         "repositories still work."},
        {fromHost("secure_storage"), C::connecting,
         "This computer\u2019s secure storage couldn\u2019t be used for the GitHub connection. Unlock your computer "
         "and try again. Nothing was changed."},
        {fromHost("review_stale"), C::importing,
         "This preview expired. Preview the skill again before adding it. Nothing was changed."},
        {fromHost("busy"), C::importing, "Zevaved is finishing another change. Try again in a moment."},
        {fromHost("recovery_required"), C::importing,
         "An earlier library change was interrupted. Finish recovery in Settings \u2192 Library Setup, then try "
         "again. Nothing was changed."},
        {EngineError::connectionLost("review.github", false), C::importing, general},
        {EngineError::timedOut(), C::connecting, general},
        {EngineError::endpointUnavailable("no host"), C::importing, general},
        {fromHost("Forbidden"), C::connecting, general},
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
    const std::string gitHubNotFound =
        HostLibrary::gitHubMessage(fromHost("not_found"), HostLibrary::GitHubContext::importing, {});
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
        {fromHost("legacy_app_running"), std::nullopt, std::nullopt, std::string(EngineError::legacyAppRunning)},
        // The data's reason decides before any wording.
        {fromHost("invalid_input", "a link", singleMember("reason", "too_large")), std::nullopt, R::tooLarge,
         "This skill is too large to compare safely. Update it by hand; nothing was changed."},
        {fromHost("invalid_input", "a link", singleMember("reason", "upstream_gone")), std::nullopt, R::other, other},
        {fromHost("invalid_input", "", singleMember("reason", "missing_skill_md")), std::nullopt, R::missingSkillMD,
         noSkillMD},
        {fromHost("invalid_input", "update managed skills through their owner, or make a personal copy"), std::nullopt,
         R::managed, managed},
        {fromHost("invalid_input", "a MANAGED skill holds a Link"), std::nullopt, R::managed, managed},
        {fromHost("invalid_input", "src is a file on one side and a folder on the other"), std::nullopt,
         R::fileFolderSwap,
         "A file and a folder swapped places between your copy and the source. Update this skill by hand; nothing "
         "was changed."},
        {fromHost("invalid_input", "name is not valid text"), std::nullopt, R::nonPortableName,
         "The source has a file name that can\u2019t be used safely on every computer, so this skill isn\u2019t "
         "updated automatically. Nothing was changed."},
        {fromHost("invalid_input", "the tree holds a symbolic link"), std::nullopt, R::link,
         "This skill contains a link to another location, so it isn\u2019t updated automatically. Nothing was "
         "changed."},
        {fromHost("invalid_input", "paths differing only by case"), std::nullopt, R::caseClash,
         "Two files differ only by upper and lower case, which some computers can\u2019t keep apart. Update this "
         "skill by hand; nothing was changed."},
        {fromHost("invalid_input", "bad front matter in SKILL.md"), std::nullopt, R::missingSkillMD, noSkillMD},
        {fromHost("invalid_input", "unusable front matter"), std::nullopt, R::invalidFrontMatter, noSkillMD},
        {fromHost("invalid_input", "no tracked upstream"), std::nullopt, R::noSource,
         "This skill has no tracked source. Enter its GitHub repository or folder to compare it."},
        {fromHost("invalid_input", "something else"), std::nullopt, R::other, other},
        {fromHost("untracked", "", singleMember("reason", "link")), "local", R::noSource,
         "This skill has no tracked source. Enter its GitHub repository or folder to compare it."},
        // A token GitHub refuses is worded as such before any refusal.
        {fromHost("invalid_input", "reconnect GitHub", singleMember("reason", "managed")), std::nullopt, R::managed,
         "GitHub no longer accepts this computer\u2019s connection. Reconnect GitHub in Settings \u2192 Import, "
         "then try again. Nothing was changed."},
        {fromHost("review_stale"), "github", std::nullopt,
         "This skill changed on your computer after the comparison, so nothing was applied. It has been compared "
         "again; check the changes and apply."},
        {fromHost("not_found"), "local", std::nullopt, folderGone},
        {fromHost("not_found"), "plugin", std::nullopt,
         "The plugin this skill was copied from isn\u2019t installed at user level any more. Enter another source to "
         "compare it."},
        {fromHost("not_found"), "github", std::nullopt, gitHubNotFound},
        {fromHost("not_found"), std::nullopt, std::nullopt, gitHubNotFound},
        // The error's own source kind wins over the caller's.
        {fromHost("not_found", "", singleMember("sourceKind", "local")), "github", std::nullopt, folderGone},
        {fromHost("not_found", "", singleMember("sourceKind", "github")), "local", std::nullopt, gitHubNotFound},
        {fromHost("offline"), "duplicate", std::nullopt, unreachable},
        {fromHost("unavailable"), "local", std::nullopt,
         "The source couldn\u2019t be read right now. Try again. Nothing was changed."},
        {fromHost("busy"), "local", std::nullopt, "Zevaved is finishing another change. Try again in a moment."},
        {fromHost("rate_limited"), "github", std::nullopt,
         "GitHub is limiting requests. Wait a few minutes, then try again. Nothing was changed."},
        {fromHost("internal"), "github", std::nullopt, general},
        {EngineError::timedOut(), std::nullopt, std::nullopt, general},
    };
    for (const auto& c : cases) {
      if (const auto* engine = std::get_if<EngineError>(&c.error))
        QCOMPARE(HostLibrary::updateRefusal(*engine), c.refusal);
      QCOMPARE(HostLibrary::updateMessage(c.error, c.kind), c.text);
    }
  }

  // A write the host could not make on a full disk or quota is said as
  // such in every flow that writes: a new skill, a move, a repair, a GitHub
  // import, an update, a plugin change; the same codes without the reason keep their
  // flow's sentence.
  void aFullDiskIsNamedInEveryFlow() {
    const AppFailure full(fromHost("internal", "internal error: x: No space left on device",
                                   singleMember("reason", "disk_full")));
    const std::string text(EngineError::diskFullText);
    using S = HostLibrary::SetupContext;
    for (S context : {S::create, S::move, S::repair}) QCOMPARE(HostLibrary::setupMessage(full, context), text);
    QCOMPARE(HostLibrary::gitHubMessage(full, HostLibrary::GitHubContext::importing, ruroz::Date{std::chrono::seconds(kNow)}), text);
    QCOMPARE(ruroz::HostPlugins::message(full, std::nullopt, ruroz::HostPlugins::Context::action), text);
    QCOMPARE(HostLibrary::updateMessage(full, std::string("github")), text);
    QCOMPARE(HostLibrary::setupMessage(AppFailure(fromHost("internal")), S::create),
             std::string("Zevaved couldn\u2019t finish that, so nothing was changed. Try again."));
  }

  // A change whose answer was lost when the host stopped may have gone some
  // or all of the way: no flow that changes the library says that nothing
  // was changed, each says what the save does. A lost answer to a read
  // keeps each flow's sentence.
  void aLostAnswerToAChangeMayHaveFinishedInEveryFlow() {
    const std::string mayHaveFinished =
        "The connection to Zevaved’s helper was interrupted. The change may have finished; Zevaved is checking "
        "its current state rather than repeating it.";
    using S = HostLibrary::SetupContext;
    const ruroz::Date now{std::chrono::seconds(kNow)};
    struct Case {
      const char* flow;
      std::function<std::string(const AppFailure&)> message;
      std::string afterARead;
    };
    const std::string setupGeneral = "Zevaved couldn’t finish that, so nothing was changed. Try again.";
    const Case cases[] = {
        {"repair", [](const AppFailure& e) { return HostLibrary::setupMessage(e, S::repair); }, setupGeneral},
        {"move", [](const AppFailure& e) { return HostLibrary::setupMessage(e, S::move); }, setupGeneral},
        {"create", [](const AppFailure& e) { return HostLibrary::setupMessage(e, S::create); }, setupGeneral},
        {"import",
         [&](const AppFailure& e) { return HostLibrary::gitHubMessage(e, HostLibrary::GitHubContext::importing, now); },
         "Zevaved couldn’t finish that, so nothing was changed. Your skills on this computer are safe; try "
         "again."},
        {"update", [](const AppFailure& e) { return HostLibrary::updateMessage(e, std::string("local")); },
         HostLibrary::updateMessage(AppFailure(fromHost("internal")), std::string("local"))},
        {"plugin",
         [](const AppFailure& e) {
           return ruroz::HostPlugins::message(e, std::nullopt, ruroz::HostPlugins::Context::action);
         },
         "Zevaved couldn’t finish that. Refresh to see where things stand, then try again."},
        // Rename, remove, save and the rest say the client's own text.
        {"rename", [](const AppFailure& e) { return ruroz::userText(e); },
         "The connection to Zevaved’s helper was interrupted. Nothing was changed. Try again."},
    };
    for (const auto& c : cases) {
      QVERIFY2(c.message(AppFailure(EngineError::connectionLost("operation.apply", true))) == mayHaveFinished, c.flow);
      QVERIFY2(c.message(AppFailure(EngineError::connectionLost("library.list", false))) == c.afterARead, c.flow);
    }
  }

  // While an interrupted library change waits for recovery, every flow's
  // refusal says so and where to finish it, never that an earlier sign-in
  // left changes.
  void aPendingRecoveryIsNamedInEveryFlow() {
    const AppFailure pending(fromHost("recovery_required", "an interrupted library change needs recovery first"));
    using S = HostLibrary::SetupContext;
    const ruroz::Date now{std::chrono::seconds(kNow)};
    const std::string texts[] = {
        HostLibrary::setupMessage(pending, S::repair),
        HostLibrary::setupMessage(pending, S::move),
        HostLibrary::setupMessage(pending, S::create),
        HostLibrary::gitHubMessage(pending, HostLibrary::GitHubContext::importing, now),
        HostLibrary::updateMessage(pending, std::string("github")),
        ruroz::HostPlugins::message(pending, std::nullopt, ruroz::HostPlugins::Context::action),
        ruroz::userText(pending),
    };
    for (const auto& text : texts) {
      QVERIFY2(text.starts_with("An earlier library change was interrupted. Finish recovery in Settings \u2192 "
                                "Library Setup") &&
                   text.ends_with("Nothing was changed."),
               text.c_str());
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

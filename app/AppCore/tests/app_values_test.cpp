// The small values the model holds: places and their hashing, the raw texts
// of the Discover sections and the filter chips, the inbox's change test, the
// missing-host failure's text, and what the reader shows of a skill.
#include <QTest>
#include <unordered_set>

#include "model_world.h"
#include "ruroz_app_core/library_recovery.h"
#include "qtest_main.h"

using ruroz::AppPlace;
using ruroz::AppPlaceHash;
using ruroz::DiscoverSection;
using ruroz::SkillChip;
using ruroz::SkillPresentation;
using ruroz::TrackedSource;

class AppValuesTest : public QObject {
  Q_OBJECT

 private slots:
  void placesCompareAndHashByGroup() {
    struct Case {
      AppPlace a, b;
      bool equal;
    };
    const Case cases[] = {
        {AppPlace::Kind::skills, AppPlace::Kind::skills, true},
        {AppPlace::Kind::skills, AppPlace::Kind::updates, false},
        {AppPlace::group("g1"), AppPlace::group("g1"), true},
        {AppPlace::group("g1"), AppPlace::group("g2"), false},
        {AppPlace::group(""), AppPlace::Kind::skills, false},
        {AppPlace::group(""), AppPlace::Kind::sync, false},
    };
    for (const auto& c : cases) {
      QCOMPARE(c.a == c.b, c.equal);
      if (c.equal) QCOMPARE(AppPlaceHash()(c.a), AppPlaceHash()(c.b));
    }
    const std::unordered_set<AppPlace, AppPlaceHash> places{AppPlace::group("g1"), AppPlace::group("g2"),
                                                            AppPlace::group("g1"), AppPlace::Kind::discover};
    QCOMPARE(places.size(), 3u);
    QVERIFY(places.contains(AppPlace::group("g2")) && !places.contains(AppPlace::group("g3")));
  }

  void sectionsAndChipsByRawText() {
    const std::vector<std::string> sections{"Community", "Published", "Repositories"};
    const std::vector<std::string> chips{"All Skills", "My Library", "Group Skills", "Plugin & Built-in Skills"};
    std::vector<std::string> seen;
    for (const auto s : DiscoverSection::allCases()) {
      seen.emplace_back(s.rawValue());
      QVERIFY(DiscoverSection::fromRawValue(s.rawValue()) == s);
    }
    QCOMPARE(seen, sections);
    seen.clear();
    for (const auto c : SkillChip::allCases()) {
      seen.emplace_back(c.rawValue());
      QVERIFY(SkillChip::fromRawValue(c.rawValue()) == c);
    }
    QCOMPARE(seen, chips);
    for (const char* text : {"community", "", "All Skills ", "my library", "Plugins"}) {
      QVERIFY2(!DiscoverSection::fromRawValue(text), text);
      QVERIFY2(!SkillChip::fromRawValue(text), text);
    }
  }

  void inboxEntryChanges() {
    const auto review = [](std::size_t changes) {
      ruroz::UpdateReview r;
      r.changes.resize(changes, ruroz::FileChange{"SKILL.md", "a", "b", false, std::nullopt});
      return r;
    };
    struct Case {
      const char* name;
      std::optional<ruroz::UpdateReview> review;
      std::optional<std::int64_t> cached;
      bool changes;
    };
    const Case cases[] = {
        {"review with a change", review(1), std::nullopt, true},
        {"empty review wins over the count", review(0), 4, false},
        {"remembered count", std::nullopt, 2, true},
        {"remembered zero", std::nullopt, 0, false},
        {"nothing known", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
      ruroz::InboxEntry entry;
      entry.review = c.review;
      entry.cachedChanges = c.cached;
      QVERIFY2(entry.hasChanges() == c.changes, c.name);
    }
  }

  // The first rule that applies words the row: an error, a review, no count,
  // then the count as a host check or a saved result gives it.
  void inboxEntrySummary() {
    ruroz::UpdateReview conflicted;
    conflicted.changes = {{"a.md", "1", "2", true, "0"}, {"b.md", "1", "2", false, "1"}};
    struct Case {
      std::optional<std::string> error;
      std::optional<ruroz::UpdateReview> review;
      std::optional<std::int64_t> cached;
      std::int64_t conflicts;
      bool fromHost;
      std::string summary;
    };
    const Case cases[] = {
        {"GitHub is unreachable.", conflicted, 3, 1, true, "GitHub is unreachable."},
        {std::nullopt, conflicted, 7, 0, true, "2 changed files \u00b7 1 conflict"},
        {std::nullopt, ruroz::UpdateReview{}, 7, 0, false, "Up to date"},
        {std::nullopt, std::nullopt, std::nullopt, 0, true, "Not checked"},
        {std::nullopt, std::nullopt, 0, 0, true, "Up to date"},
        {std::nullopt, std::nullopt, 3, 1, true, "3 changed files \u00b7 1 conflict"},
        {std::nullopt, std::nullopt, 0, 0, false, "Up to date at last check"},
        {std::nullopt, std::nullopt, 3, 1, false, "3 changed files \u00b7 saved result; review again before applying"},
        {std::nullopt, std::nullopt, 1, 0, true, "1 changed file \u00b7 0 conflicts"},
    };
    for (const auto& c : cases) {
      ruroz::InboxEntry entry;
      entry.error = c.error;
      entry.review = c.review;
      entry.cachedChanges = c.cached;
      entry.cachedConflicts = c.conflicts;
      entry.fromHost = c.fromHost;
      QCOMPARE(entry.summary(), c.summary);
    }
  }

  void missingHostText() {
    const std::string text =
        "Zevaved\u2019s helper couldn\u2019t start, so nothing was changed. Quit and reopen Zevaved; if this keeps "
        "happening, reinstall it.";
    const ruroz::AppFailure missing = ruroz::HostUnavailable{};
    const ruroz::AppFailure refused = ruroz::LibraryError{text};
    QCOMPARE(ruroz::userText(missing), text);
    QCOMPARE(ruroz::userText(refused), text);
  }

  void presentations() {
    const auto tracked = [](std::string source) {
      TrackedSource t;
      t.source = std::move(source);
      return t;
    };
    TrackedSource fromGroup = tracked("https://example.org/g");
    fromGroup.groupId = "g-1";
    fromGroup.skillId = "s-1";
    TrackedSource groupless = tracked("https://example.org/g");
    groupless.skillId = "s-1";
    TrackedSource github = tracked("https://github.com/octo/tools");
    github.repository = "octo/tools";
    github.folder = "skills/pdf";
    github.publisher = "Ann";

    struct Case {
      const char* name;
      std::string body;
      std::optional<TrackedSource> tracked;
      std::int64_t words;
      std::string content;
      std::optional<QUrl> origin = std::nullopt;
      std::optional<std::string> groupSkillID = std::nullopt;
      std::optional<std::string> groupID = std::nullopt;
    };
    const std::string fenced = "---\nname: pdf\ndescription: reads pdfs\n---\nUse it.\n";
    const Case cases[] = {
        {"empty", "", std::nullopt, 0, ""},
        {"only white space", "  \n\t\r\n ", std::nullopt, 0, "  \n\t\r\n "},
        {"fenced five lines", fenced, std::nullopt, 2, "Use it.\n"},
        {"several keys, CR LF", "---\r\nname: pdf\r\ndescription: reads pdfs\r\nlicense: MIT\r\n---\r\nBody.",
         std::nullopt, 1, "Body."},
        {"no front matter", "Body.\n", std::nullopt, 1, "Body.\n"},
        {"unterminated front matter", "---\nname: pdf\nUse it.\n", std::nullopt, 5, "---\nname: pdf\nUse it.\n"},
        {"refused front matter", "---\nname: [pdf\n---\nUse it.", std::nullopt, 2, "Use it."},
        {"tab and CR LF", "one\ttwo\r\nthree", std::nullopt, 3, "one\ttwo\r\nthree"},
        {"space runs and no-break space", "a   b\u00a0c  ", std::nullopt, 3, "a   b\u00a0c  "},
        {"absolute path", "x", tracked("/home/u/src/pdf"), 1, "x", QUrl("file:///home/u/src/pdf")},
        {"https", "x", github, 1, "x", QUrl("https://github.com/octo/tools")},
        {"http", "x", tracked("http://github.com/octo/tools"), 1, "x"},
        {"scheme in capitals", "x", tracked("HTTPS://github.com/octo/tools"), 1, "x"},
        {"no scheme", "x", tracked("github.com/octo/tools"), 1, "x"},
        {"not an address", "x", tracked("https://exa mple.org/"), 1, "x"},
        {"group copy", "x", fromGroup, 1, "x", QUrl("https://example.org/g"), "s-1", "g-1"},
        {"skill id without group", "x", groupless, 1, "x", QUrl("https://example.org/g")},
    };
    for (const auto& c : cases) {
      ruroz::Skill skill;
      skill.body = c.body;
      const SkillPresentation p(skill, c.tracked);
      QVERIFY2(p.words == c.words, c.name);
      QVERIFY2(p.content == c.content, c.name);
      QVERIFY2(p.origin == c.origin, c.name);
      QVERIFY2(p.groupSkillID == c.groupSkillID && p.groupID == c.groupID, c.name);
      QVERIFY2(p.repository == (c.tracked ? c.tracked->repository : std::nullopt), c.name);
      QVERIFY2(p.folder == (c.tracked ? c.tracked->folder : std::nullopt), c.name);
      QVERIFY2(p.sharedBy == (c.tracked ? c.tracked->sharedBy() : std::nullopt), c.name);
    }
    ruroz::Skill skill;
    skill.body = "x";
    QCOMPARE(SkillPresentation(skill, github).sharedBy, std::optional<std::string>("Ann"));
  }

  // A copy listed without its text is no empty document: what the reader
  // shows in its place says why, with the size and the limit when the host
  // found it too large to send; no word count goes with it.
  void unreadTextsSayWhy() {
    using ruroz::EngineError;
    using ruroz::JSONValue;
    const auto tooLarge = [](JSONValue data) {
      return EngineError::host("too_large", "SKILL.md is too large to open here", false, std::nullopt,
                               std::move(data));
    };
    const JSONValue sizes(JSONValue::Object{{"limit", 524288}, {"size", 5242880}});
    struct Case {
      const char* name;
      std::optional<EngineError> error;
      std::optional<std::string> unreadable;
    };
    const Case cases[] = {
        {"read", std::nullopt, std::nullopt},
        {"too large", tooLarge(sizes),
         "This SKILL.md is too large to show or edit here: it is 5.0 MiB, and the limit is 512 KiB. Use another "
         "editor to shorten it."},
        {"too large without sizes", tooLarge(JSONValue()),
         "This SKILL.md couldn\u2019t be read, so it isn\u2019t shown or offered for editing. " +
             tooLarge(JSONValue()).userMessage()},
        {"other refusal", EngineError::host("invalid_input", "SKILL.md: Permission denied", false),
         "This SKILL.md couldn\u2019t be read, so it isn\u2019t shown or offered for editing. " +
             EngineError::host("invalid_input", "", false).userMessage()},
        {"lost host", EngineError::connectionClosed(),
         "This SKILL.md couldn\u2019t be read, so it isn\u2019t shown or offered for editing. " +
             EngineError::connectionClosed().userMessage()},
    };
    for (const auto& c : cases) {
      ruroz::Skill skill;
      const SkillPresentation p(skill, std::nullopt, c.error);
      QVERIFY2(p.unreadable == c.unreadable, c.name);
      QVERIFY2(p.content.empty() && p.words == 0, c.name);
    }
  }

  // A failed recovery says "try again" only where asking again can help:
  // a refusal the host marks as passing. Any other cause is told in the
  // host's words with the way to see where it stopped.
  void recoveryFailuresSayTryAgainOnlyWhereItHelps() {
    using ruroz::EngineError;
    using ruroz::LibraryRecovery;
    const std::string internal = "internal error: state database: UNIQUE constraint failed: skills.root_id, skills.name";
    const EngineError busy = EngineError::host("busy", "busy: another zevaved host is saving this skill; try again", true);
    struct Case {
      const char* name;
      EngineError error;
      std::string text;
    };
    const Case cases[] = {
        {"lasting fault", EngineError::host("internal", internal, false),
         std::string(LibraryRecovery::kFailedBefore) + std::string(LibraryRecovery::kHostStopped) + internal +
             std::string(LibraryRecovery::kHostStoppedAfter)},
        {"passing refusal", busy, std::string(LibraryRecovery::kFailedBefore) + busy.userMessage()},
        {"stop without a path", EngineError::host("recovery_required", "the journal backup is damaged", false),
         std::string(LibraryRecovery::kFailedBefore) + std::string(LibraryRecovery::kNotUndoneSafely)},
    };
    for (const auto& c : cases) {
      QCOMPARE(LibraryRecovery::failureText(c.error), c.text);
      if (!c.error.hostRetryable()) QVERIFY2(c.text.find("try again") == std::string::npos, c.name);
    }
  }
};

RUROZ_TEST(AppValuesTest)
#include "app_values_test.moc"

// The collections' presentation values and builders, and the adapter that
// computes them from the session and turns the views' intents into session
// calls.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <functional>

#include "collection_presentation.h"
#include "collection_session_adapter.h"
#include "group_fixture.h"
#include "hosted_version.h"
#include "qtest_main.h"

using namespace ruroz;
using namespace group_fixture;
using namespace std::chrono_literals;

namespace {

using Shown = CollectionPresentation::Availability;
using Action = CollectionActionReview::Action;
using R = NativeCollectionReview;


std::vector<std::string> labels(const CollectionActionReview& review) {
  std::vector<std::string> out;
  for (const auto& version : review.versions) out.push_back(version.label);
  return out;
}

std::vector<std::string> paths(const std::vector<CollectionFilePresentation>& files) {
  std::vector<std::string> out;
  for (const auto& file : files) out.push_back(file.path);
  return out;
}

SyncEngineStatus accountStatus(bool paused) {
  return SyncEngineStatus::presenting(account(), paused, false, {}, {}, {}, {}, std::nullopt, std::nullopt,
                                      std::nullopt);
}

}  // namespace

class CollectionPresentationTest : public QObject {
  Q_OBJECT

 private slots:
  void statusLabels() {
    const struct {
      std::optional<std::string> status;
      std::string label;
    } cases[] = {
        {std::nullopt, "Not installed"},
        {"updated", "Up to date"},
        {"pending", "Waiting"},
        {"conflict", "Local edits kept"},
        {"failed", "Couldn\u2019t finish"},
        {"stopped", "Stopped on this computer"},
        {"recovery_required", "Needs review"},
        {"awaiting_REVIEW", "Awaiting_review"},
        {"held by  OWNER", "Held By  Owner"},
        {"\u00e9tat bloqu\u00c9", "\u00c9tat Bloqu\u00e9"},
        {"", ""},
    };
    for (const auto& c : cases) {
      CollectionSummary summary{key(), {}, {}, {}, {}, {}, {}};
      if (c.status) summary.local = local(key(), *c.status);
      QCOMPARE(summary.statusLabel(), c.label);
    }
  }

  void availabilityNames() {
    for (auto value : {Shown::ready, Shown::loading, Shown::empty, Shown::unavailable, Shown::signedOut, Shown::offline,
                       Shown::paused})
      QCOMPARE(CollectionPresentation::availabilityNamed(CollectionPresentation::name(value)), value);
    QCOMPARE(CollectionPresentation::name(Shown::signedOut), std::string_view("signedOut"));
    QVERIFY(!CollectionPresentation::availabilityNamed("Ready"));
    QVERIFY(!CollectionPresentation::availabilityNamed(""));
  }

  void releaseVersions() {
    const auto empty = CollectionVersionPresentation::release(releaseReview(key(), kRelease, {}), "Label");
    QCOMPARE(empty.id, std::string(kRelease));
    QCOMPARE(empty.label, std::string("Label"));
    QCOMPARE(empty.notes, std::string("First release."));
    QVERIFY(empty.files.empty());

    // The first skill's bundle lists three files but holds two contents.
    ReviewedSkill short_;
    short_.files = bundle({{"SKILL.md", "# One\n"}, {"run.sh", "echo\n", true}, {"gone.md", "x"}});
    short_.files.contents.pop_back();
    short_.validation = SyncJSON(SyncJSON::Object{{"warnings", SyncJSON(SyncJSON::Array{SyncJSON("a b")})}});
    ReviewedSkill second;
    second.skillId = "99999999-9999-4999-8999-000000000001";
    second.installName = "reader";
    second.files = bundle({{"SKILL.md", "# Two\n"}});
    ReviewedSkill invalid;
    invalid.installName = "broken";
    invalid.validation = SyncJSON(std::string("\xff"));
    const auto version = CollectionVersionPresentation::release(
        releaseReview(key(), kOtherRelease, {short_, second, invalid}), "Exact published release");

    QCOMPARE(version.id, std::string(kOtherRelease));
    QCOMPARE(paths(version.files), (std::vector<std::string>{"SKILL.md", "run.sh", "SKILL.md", "SKILL.md"}));
    const auto& run = version.files[1];
    QCOMPARE(run.id(), std::string(kSkill) + "/" + kRevision + "/run.sh");
    QCOMPARE(run.installName, std::string("writer"));
    QCOMPARE(run.size, std::int64_t(5));
    QVERIFY(run.executable);
    QCOMPARE(run.digest, std::optional(short_.files.manifest.files[1].sha256));
    QCOMPARE(run.bytes, std::string("echo\n"));
    QCOMPARE(run.validation, std::optional<std::string>(R"({"warnings":["a b"]})"));
    QCOMPARE(version.files[0].validation, run.validation);
    QCOMPARE(version.files[2].installName, std::string("reader"));
    QCOMPARE(version.files[2].validation, std::optional<std::string>(R"({"errors":[]})"));
    QCOMPARE(version.files[3].validation, std::optional<std::string>("Validation unavailable"));
  }

  void hostedVersions() {
    auto files = bundle({{"SKILL.md", "# Hosted\n"}, {"tool.sh", "echo\n", true}, {"extra.md", "x"}});
    files.contents.pop_back();
    // A synced skill's files carry its id; the folder is named later.
    const auto version = hostedVersion(files, "release-1", "Exact files", R"({"ok":true})",
                                       {kSkill, "", "Chosen by each person who installs it."});
    QCOMPARE(version.id, std::string("release-1"));
    QCOMPARE(version.label, std::string("Exact files"));
    QCOMPARE(version.notes, std::string("Complete exact bytes and executable modes; no scripts are run."));
    QCOMPARE(paths(version.files), (std::vector<std::string>{"SKILL.md", "tool.sh"}));
    QCOMPARE(version.withoutSkillID, std::string());
    QCOMPARE(version.withoutInstallName, std::string("Chosen by each person who installs it."));
    const auto& tool = version.files[1];
    QCOMPARE(tool.id(), std::string(kSkill) + "/release-1/tool.sh");
    QCOMPARE(tool.installName, std::string());
    QVERIFY(tool.executable);
    QCOMPARE(tool.digest, std::optional(files.manifest.files[1].sha256));
    QCOMPARE(tool.validation, std::optional<std::string>(R"({"ok":true})"));
  }

  void builtReviews() {
    const auto installation = CollectionActionReview::installation(installationReview(key()), "Connects 1 skill");
    QCOMPARE(installation.action, Action::install);
    QCOMPARE(installation.key, std::optional(key()));
    QCOMPARE(labels(installation), std::vector<std::string>{"Reviewed desired release"});
    QCOMPARE(installation.destination, std::optional<std::string>("/place/core"));
    QCOMPARE(installation.mappings.size(), std::size_t(1));
    QCOMPARE(installation.confirmedAgentEvidence, std::optional<std::string>("Connects 1 skill"));
    QCOMPARE(installation.notes, std::vector<std::string>{std::string("Subscription desired release: ") + kRelease});

    for (bool modified : {true, false}) {
      const auto copy = CollectionActionReview::personalCopy(personalCopyReview(key(), modified));
      QCOMPARE(copy.action, Action::personalCopy);
      QCOMPARE(copy.destination, std::optional<std::string>("my-writer"));
      QCOMPARE(copy.notes, std::vector<std::string>{"New personal name: my-writer"});
      QCOMPARE(copy.versions.size(), std::size_t(1));
      const auto& version = copy.versions[0];
      QCOMPARE(version.id, std::string(kRevision));
      QCOMPARE(version.label,
               std::string("Reviewed local source; revision ID is attribution, not a claim of unchanged bytes"));
      QCOMPARE(version.notes, std::string(modified ? "Local files differ from the managed baseline."
                                                   : "Local files match the managed baseline."));
      QCOMPARE(paths(version.files), (std::vector<std::string>{"SKILL.md", "run.sh"}));
      QVERIFY(!version.files[1].validation);
      QVERIFY(version.files[1].executable);
    }

    // Each builder makes its own fresh lower-case id.
    const auto other = CollectionActionReview::installation(installationReview(key()), std::nullopt);
    QVERIFY(other.id != installation.id);
    QCOMPARE(QString::fromStdString(other.id).toLower().toStdString(), other.id);
    QCOMPARE(other.id.size(), std::size_t(36));
  }

  // The version this computer has placed (the collection's applied
  // release) says so; a personal copy's source is this computer's files.
  void thisComputersVersionSaysSo() {
    using R = ruroz::NativeCollectionReview;
    struct Case {
      const char* name;
      R::Content content;
      std::optional<std::string> applied;
      std::vector<bool> marked;
    };
    const Case cases[] = {
        {"a comparison, the second here", R::Comparison{releaseReview(key()), releaseReview(key(), kOtherRelease)},
         kOtherRelease, {false, true}},
        {"a release not placed here", R::Release{releaseReview(key())}, kOtherRelease, {false}},
        {"a release, nothing placed", R::Release{releaseReview(key())}, std::nullopt, {false}},
        {"the subscribed release, placed", R::Subscription{releaseReview(key()), 1}, kRelease, {true}},
        {"a personal copy", R::PersonalCopy{personalCopyReview(key(), false)}, std::nullopt, {true}},
    };
    for (const Case& c : cases) {
      const auto shown =
          CollectionActionReview::project(R{.id = "r", .content = c.content, .account = account()}, std::nullopt,
                                          c.applied);
      std::vector<bool> marked;
      for (const auto& version : shown.versions) marked.push_back(version.onThisComputer);
      QVERIFY2(marked == c.marked, c.name);
    }
  }

  void recoveries() {
    const auto review = recoveryReview("journal-1", {{"SKILL.md", "new\n", false}, {"empty.txt", "", true}},
                                       {{"SKILL.md", "old\n", false}});
    const struct {
      const char* name;
      bool requiresReview;
      bool reviewGiven;
      bool detail;
    } cases[] = {
        {"required and given", true, true, true},
        {"not required, given", false, true, false},
        {"required, not given", true, false, false},
    };
    for (const auto& c : cases) {
      const auto shown =
          CollectionRecoveryPresentation::make(recoveryRecord("journal-1", c.requiresReview),
                                               c.reviewGiven ? std::optional(review) : std::nullopt, "Interrupted.");
      QCOMPARE(shown.journalID, std::string("journal-1"));
      QCOMPARE(shown.requiresReview, c.requiresReview);
      QCOMPARE(shown.paths, std::vector<std::string>{"core/writer"});
      QCOMPARE(shown.backupDirectory, std::string("/journal/backup"));
      QCOMPARE(shown.stagedDirectory, std::optional<std::string>("/journal/staged"));
      QCOMPARE(shown.preservedDirectories, (std::vector<std::string>{"/journal/kept-1", "/journal/kept-2"}));
      QCOMPARE(shown.issue, std::optional<std::string>("Interrupted."));
      QVERIFY2(shown.review.has_value() == c.detail, c.name);
    }

    const auto detail = *CollectionRecoveryPresentation::make(recoveryRecord("journal-1", true), review, {}).review;
    QCOMPARE(detail.destination, std::filesystem::path("/placed/core"));
    QCOMPARE(detail.preservationDirectory, std::filesystem::path("/journal/preserved"));
    QCOMPARE(detail.journalID, std::string("journal-1"));
    QCOMPARE(paths(detail.currentFiles), (std::vector<std::string>{"SKILL.md", "empty.txt"}));
    QCOMPARE(paths(detail.restoredFiles), std::vector<std::string>{"SKILL.md"});
    const auto& empty = detail.currentFiles[1];
    QCOMPARE(empty.size, std::int64_t(0));
    QVERIFY(empty.executable);
    QCOMPARE(empty.skillID, std::string("Not supplied by recovery API"));
    QCOMPARE(empty.revisionID, std::string("Not supplied by recovery API"));
    QCOMPARE(empty.installName, std::string("Recovery tree"));
    QVERIFY(!empty.digest && !empty.validation);
    QCOMPARE(detail.currentFiles[0].size, std::int64_t(4));
    QCOMPARE(detail.restoredFiles[0].bytes, std::string("old\n"));
  }
};

class CollectionAdapterTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;

  std::unique_ptr<PersonalSyncSession> session() { return hostlessSession(home_.path().toStdString()); }

 private slots:
  void availability() {
    const struct {
      const char* name;
      std::function<std::unique_ptr<PersonalSyncSession>(CollectionAdapterTest&)> make;
      Shown expected;
    } cases[] = {
        {"ready", [](auto& t) { return t.session(); }, Shown::ready},
        {"service off in the configuration", [](auto& t) { return disabledSession(t.home_.path().toStdString()); },
         Shown::unavailable},
        {"groups not offered",
         [](auto& t) {
           auto s = t.session();
           s->setGroupsAvailable(false);
           return s;
         },
         Shown::unavailable},
        {"signed out and offline",
         [](auto& t) {
           auto s = t.session();
           s->setIdentity(std::nullopt);
           s->setOffline(true);
           return s;
         },
         Shown::signedOut},
        {"offline",
         [](auto& t) {
           auto s = t.session();
           s->setOffline(true);
           s->setGroupsResumeRequired(true);
           return s;
         },
         Shown::offline},
        {"sync paused",
         [](auto& t) {
           auto s = t.session();
           s->setStatus(accountStatus(true));
           return s;
         },
         Shown::paused},
        {"group work waits to resume",
         [](auto& t) {
           auto s = t.session();
           s->setStatus(accountStatus(false));
           s->setGroupsResumeRequired(true);
           return s;
         },
         Shown::paused},
        {"sync running",
         [](auto& t) {
           auto s = t.session();
           s->setStatus(accountStatus(false));
           return s;
         },
         Shown::ready},
    };
    for (const auto& c : cases) {
      auto s = c.make(*this);
      CollectionSessionAdapter adapter(*s);
      const auto shown = adapter.presentation();
      QVERIFY2(shown.availability == c.expected, c.name);
      QVERIFY2(shown.historyAvailable, c.name);
    }
  }

  void collectionsMerge() {
    auto s = session();
    const auto other = key(kGroup, kOtherCollection);
    const auto foreign = key(kOtherGroup, kCollection);
    auto upperCase = directoryCollection(key(), "Shouting");
    upperCase.collectionId = "33333333-3333-4333-8333-33333333333A";
    const auto operation = GroupOperationStatus::presenting("op-1", key(), "subscribe", kRelease, true, std::nullopt);
    const auto unrelated = GroupOperationStatus::presenting("op-2", other, "install", std::nullopt, false, "Blocked.");
    s->setGroups({group(), group(kOtherGroup, "Team Beta")});
    s->setGroupCollections({directoryCollection(key(), "Core"), upperCase, directoryCollection(key(), "Core again")});
    s->setGroupStatus(groupStatus(
        {local(key(), "updated"), local(other, "pending"), local(other, "failed"), local(foreign, "mystery code")},
        {operation, unrelated}, {recoveryRecord("journal-1", true)}));
    s->setGroupReview(collectionReview(
        R::Recovery{recoveryRecord("journal-1", true), recoveryReview("journal-1", {}, {{"a", "b", false}})}));
    s->setSelectedCollection(other);
    s->setMessage("Refreshed.");
    CollectionSessionAdapter adapter(*s);
    const auto shown = adapter.presentation();

    std::vector<std::pair<std::optional<std::string>, std::string>> rows;
    for (const auto& summary : shown.collections) rows.emplace_back(summary.name, summary.statusLabel());
    const std::vector<std::pair<std::optional<std::string>, std::string>> expected{
        {"Core", "Up to date"},
        {"Core again", "Up to date"},
        {std::nullopt, "Waiting"},
        {std::nullopt, "Mystery Code"},
    };
    QCOMPARE(rows, expected);
    QCOMPARE(shown.collections[0].description, std::string("The team's core skills."));
    QCOMPARE(shown.collections[0].communityName, std::optional<std::string>("Team Alpha"));
    QCOMPARE(shown.collections[0].operations.size(), std::size_t(1));
    QCOMPARE(shown.collections[0].operations[0].operationID(), std::string("op-1"));
    const auto& localOnly = shown.collections[2];
    QCOMPARE(localOnly.key, other);
    QCOMPARE(localOnly.description, std::string("Saved local status; refresh this community for current metadata."));
    QCOMPARE(localOnly.operations.size(), std::size_t(1));
    QCOMPARE(shown.collections[3].communityName, std::optional<std::string>("Team Beta"));

    QCOMPARE(shown.selected, std::optional(other));
    QCOMPARE(shown.selectedSummary(), &shown.collections[2]);
    QCOMPARE(shown.error, std::optional<std::string>("Refreshed."));
    QVERIFY(!shown.busy);
    // The list's recovery entries carry no detail; the review does.
    QCOMPARE(shown.recovery.size(), std::size_t(1));
    QVERIFY(!shown.recovery[0].review);
    QVERIFY(shown.review && shown.review->recovery && shown.review->recovery->review);

    s->setGroupStatus(std::nullopt);
    s->setGroupCollections({});
    s->setGroupReview(std::nullopt);
    s->setSelectedCollection(key(kGroup, kCollection));
    const auto bare = adapter.presentation();
    QVERIFY(bare.collections.empty() && bare.recovery.empty() && !bare.review);
    QCOMPARE(bare.selectedSummary(), nullptr);
  }

  // An approval's "recorded" line is no failure: the request shows as queued
  // while the host holds it, as failed only once it was refused, and as
  // nothing once it landed. Any other message still shows as it comes. A
  // request the host's own round sent and the service refused leaves sync
  // paused with the refusal's code: that cause shows while nothing else is
  // said, never a pause of the person's or a service out of reach.
  void approvalOutcome() {
    const std::string approved(PersonalSyncSession::groupApprovalText);
    const std::string changed = "The files changed on this computer or in your account while you were working. "
                                "Nothing was overwritten; review the latest version and try again.";
    const auto queued = GroupOperationStatus::presenting("op-1", key(), "subscribe", kRelease, false, std::nullopt);
    const auto refused =
        GroupOperationStatus::presenting("op-1", key(), "subscribe", kRelease, false, "The service refused it.");
    const struct {
      const char* name;
      std::optional<std::string> message;
      std::optional<std::vector<GroupOperationStatus>> operations;
      std::optional<std::string> error;
      bool waiting;
      // Sync paused with this failure code; none: not paused.
      std::optional<std::string> pausedBy = std::nullopt;
    } cases[] = {
        {"approved, request queued", approved, std::vector{queued}, std::nullopt, true},
        {"approved, request refused", approved, std::vector{refused}, "The service refused it.", false},
        {"approved, request landed", approved, std::vector<GroupOperationStatus>{}, std::nullopt, false},
        {"approved, no status yet", approved, std::nullopt, std::nullopt, false},
        {"a failure", "Couldn\u2019t reach the group.", std::vector{queued}, "Couldn\u2019t reach the group.", false},
        {"nothing said", std::nullopt, std::vector{queued}, std::nullopt, false},
        {"approved, refused in the host's round", approved, std::vector<GroupOperationStatus>{}, changed, false,
         "base_mismatch"},
        {"nothing said, refused in the host's round", std::nullopt, std::vector<GroupOperationStatus>{}, changed,
         false, "base_mismatch"},
        {"approved, paused by the person", approved, std::vector{queued}, std::nullopt, true, ""},
        {"nothing said, paused out of reach", std::nullopt, std::vector<GroupOperationStatus>{}, std::nullopt, false,
         "offline"},
    };
    for (const auto& c : cases) {
      auto s = session();
      if (c.operations) s->setGroupStatus(groupStatus({local(key(), "pending")}, *c.operations, {}));
      if (c.pausedBy)
        s->setStatus(SyncEngineStatus::presenting(account(), true, false, {}, {}, {}, {}, std::nullopt,
                                                  c.pausedBy->empty() ? std::nullopt : c.pausedBy, std::nullopt));
      s->setMessage(c.message);
      CollectionSessionAdapter adapter(*s);
      const auto shown = adapter.presentation();
      QVERIFY2(shown.error == c.error, c.name);
      QVERIFY2(shown.waiting == c.waiting, c.name);
    }
  }

  void owners() {
    auto s = session();
    auto placed = local(key());
    placed.entries = {ownedEntry("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "writer"),
                      ownedEntry("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", "unknown"),
                      ownedEntry("cccccccc-cccc-4ccc-8ccc-cccccccccccc", "shared"),
                      ownedEntry("dddddddd-dddd-4ddd-8ddd-dddddddddddd", "profiled")};
    s->setGroupStatus(groupStatus({placed}));
    s->setGroupAttributions({
        {"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", GroupEntryOwner::group()},
        {"cccccccc-cccc-4ccc-8ccc-cccccccccccc", GroupEntryOwner::share("share-1", std::nullopt)},
        {"dddddddd-dddd-4ddd-8ddd-dddddddddddd",
         GroupEntryOwner::share("share-2", HostedAttribution{"Ada L.", "https://ruroz.example/u/ada"})},
    });
    CollectionSessionAdapter adapter(*s);
    const std::vector<CollectionSummary::Owner> expected{
        {"writer", "Owned by group"},
        {"shared", "Shared by a former member"},
        {"profiled", "Shared by @ada"},
    };
    QCOMPARE(adapter.presentation().collections.at(0).owners, expected);
  }

  void reviewProjections() {
    const auto other = key(kGroup, kOtherCollection);
    HostPlacement placement;
    placement.install = {"writer"};
    placement.connectsClaude = true;
    const std::string desired = std::string("Subscription desired release: ") + kRelease;
    const std::string stopNote = "All local files remain. No agent configuration is changed.";
    const struct {
      const char* name;
      R review;
      Action action;
      std::optional<GroupCollectionKey> key;
      std::vector<std::string> labels;
      std::optional<std::string> destination;
      std::vector<std::string> notes;
      std::optional<std::string> evidence = std::nullopt;
    } cases[] = {
        {"release",
         collectionReview(R::Release{releaseReview(key())}),
         Action::inspect,
         key(),
         {"Exact published release"},
         std::nullopt,
         {}},
        {"subscription",
         collectionReview(R::Subscription{releaseReview(key()), 3}),
         Action::subscribe,
         key(),
         {"Reviewed published release"},
         std::nullopt,
         {}},
        {"installation",
         collectionReview(R::Installation{installationReview(key())}),
         Action::install,
         key(),
         {"Reviewed desired release"},
         "/place/core",
         {desired}},
        {"installation with a placement",
         collectionReview(R::Installation{installationReview(key())}, "", placement),
         Action::install,
         key(),
         {"Reviewed desired release"},
         "/place/core",
         {desired, "Installs: writer."},
         "Connects 1 skill to Claude"},
        {"personal copy",
         collectionReview(R::PersonalCopy{personalCopyReview(key(), true)}),
         Action::personalCopy,
         key(),
         {"Reviewed local source; revision ID is attribution, not a claim of unchanged bytes"},
         "my-writer",
         {"New personal name: my-writer"}},
        {"comparison",
         collectionReview(R::Comparison{releaseReview(other), releaseReview(key(), kOtherRelease)}),
         Action::compare,
         other,
         {"First exact release", "Second exact release"},
         std::nullopt,
         {}},
        {"stop of a placed collection",
         collectionReview(R::Stop{key()}),
         Action::stop,
         key(),
         {},
         "/placed/core",
         {stopNote}},
        {"unsubscribe without a destination",
         collectionReview(R::Unsubscribe{other}),
         Action::unsubscribe,
         other,
         {},
         std::nullopt,
         {stopNote}},
        {"stop of an unknown collection",
         collectionReview(R::Stop{key(kOtherGroup)}),
         Action::stop,
         key(kOtherGroup),
         {},
         std::nullopt,
         {stopNote}},
        {"recovery",
         collectionReview(R::Recovery{recoveryRecord("journal-1", true), recoveryReview("journal-1", {}, {})}),
         Action::rollback,
         std::nullopt,
         {},
         "/placed/core",
         {}},
    };
    auto s = session();
    s->setGroupStatus(groupStatus({local(key(), "updated", "/placed/core"), local(other, "pending")}));
    CollectionSessionAdapter adapter(*s);
    for (const auto& c : cases) {
      s->setGroupReview(c.review);
      const auto shown = adapter.presentation().review;
      QVERIFY2(shown.has_value(), c.name);
      QVERIFY2(shown->id == kReviewID, c.name);
      QVERIFY2(shown->action == c.action, c.name);
      QVERIFY2(shown->key == c.key, c.name);
      QVERIFY2(labels(*shown) == c.labels, c.name);
      QVERIFY2(shown->destination == c.destination, c.name);
      QVERIFY2(shown->notes == c.notes, c.name);
      QVERIFY2(shown->confirmedAgentEvidence == c.evidence, c.name);
      QVERIFY2(shown->recovery.has_value() == (c.action == Action::rollback), c.name);
      QVERIFY2(shown->mappings.size() == (c.action == Action::install ? 1u : 0u), c.name);
    }
    // A comparison's versions keep their own releases.
    s->setGroupReview(cases[5].review);
    const auto comparison = *adapter.presentation().review;
    QCOMPARE(comparison.versions[0].id, std::string(kRelease));
    QCOMPARE(comparison.versions[1].id, std::string(kOtherRelease));
  }

  void intents() {
    const auto other = key(kGroup, kOtherCollection);
    const std::string generation = "abcdef01-2345-4678-89ab-cdef01234567";
    using Kind = CollectionIntent::Kind;
    using Input = CollectionSessionAdapter::Input;
    const Input open{Input::Kind::installation, key(), "older"};
    struct Case {
      const char* name;
      CollectionIntent intent;
      std::optional<Input> input;  // after the intent
      std::optional<GroupCollectionKey> selected = key();
      bool review = true;  // the session's review stays
      bool returnToAccount = false;
      bool ran = false;      // the session ran an action (which, without a host, ends in a message)
      bool renewed = false;  // the group generation moved on (as it does whenever an action runs)
    };
    const Case cases[] = {
        {"select", CollectionIntent::of(Kind::select, other), std::nullopt, other, false, false, false, true},
        {"select of an unknown collection", CollectionIntent::of(Kind::select, key(kOtherGroup)), std::nullopt},
        {"review installation", CollectionIntent::of(Kind::reviewInstallation, other),
         Input{Input::Kind::installation, other, generation}},
        {"review personal copy", CollectionIntent::of(Kind::reviewPersonalCopy, key()),
         Input{Input::Kind::copy, key(), generation}},
        {"compare", CollectionIntent::of(Kind::compare, key()), Input{Input::Kind::comparison, key(), generation}},
        {"sign in", CollectionIntent::of(Kind::signIn), open, key(), true, true},
        {"cancel the review", CollectionIntent::of(Kind::cancelReview, std::string(kReviewID)), open, key(), false,
         false, false, true},
        {"cancel another review", CollectionIntent::of(Kind::cancelReview, std::string("other")), open},
        {"approve the review", CollectionIntent::of(Kind::approve, std::string(kReviewID)), open, key(), false},
        {"approve another review", CollectionIntent::of(Kind::approve, std::string("other")), open},
        // The session's recovery runs, dropping the pending review.
        {"review recovery", CollectionIntent::of(Kind::reviewRecovery, std::string("journal-1")), open, key(), false,
         false, true},
        {"resume", CollectionIntent::of(Kind::resume), open, key(), false, false, true},
        // Without a host the session starts none of these.
        {"review release", CollectionIntent::of(Kind::reviewRelease, key()), open},
        {"review subscription", CollectionIntent::of(Kind::reviewSubscription, key()), open},
        {"review stop", CollectionIntent::of(Kind::reviewStop, key()), open},
        {"review unsubscribe", CollectionIntent::of(Kind::reviewUnsubscribe, key()), open},
        {"review recovery of an unknown journal", CollectionIntent::of(Kind::reviewRecovery, std::string("other")),
         open},
        {"retry", CollectionIntent::of(Kind::retry), open},
        {"pause", CollectionIntent::of(Kind::pause), open},
    };
    for (const Case& c : cases) {
      auto s = session();
      s->setStatus(accountStatus(false));
      s->setGroupCollections({directoryCollection(key()), directoryCollection(other)});
      s->setGroupStatus(groupStatus({}, {}, {recoveryRecord("journal-1", true)}));
      s->setSelectedCollection(key());
      s->setGroupGeneration(generation);
      s->setGroupReview(collectionReview(R::Stop{key()}, generation));
      CollectionSessionAdapter adapter(*s);
      adapter.setInput(open);
      adapter.send(c.intent);
      QVERIFY2(adapter.input() == c.input, c.name);
      QVERIFY2(s->selectedCollection() == c.selected, c.name);
      QVERIFY2(s->groupReview().has_value() == c.review, c.name);
      QVERIFY2(adapter.returnToAccount() == c.returnToAccount, c.name);
      QTRY_VERIFY2(!s->busy(), c.name);
      QVERIFY2(s->message().has_value() == c.ran, c.name);
      QVERIFY2((s->groupGeneration() != generation) == (c.renewed || c.ran), c.name);
    }
  }

  void selectWhileBusy() {
    auto s = session();
    s->setGroupCollections({directoryCollection(key()), directoryCollection(key(kGroup, kOtherCollection))});
    s->setSelectedCollection(key());
    CollectionSessionAdapter adapter(*s);
    adapter.send(CollectionIntent::of(CollectionIntent::Kind::reviewInstallation, key()));
    holdBusy(*s);
    adapter.send(CollectionIntent::of(CollectionIntent::Kind::select, key(kGroup, kOtherCollection)));
    QVERIFY(!adapter.input());
    QCOMPARE(s->selectedCollection(), std::optional(key()));
    QVERIFY(adapter.presentation().busy);
    release(*s);
  }

  void validity() {
    using Input = CollectionSessionAdapter::Input;
    const auto other = key(kGroup, kOtherCollection);
    const struct {
      const char* name;
      std::function<void(PersonalSyncSession&)> change;
      bool valid;
    } cases[] = {
        {"unchanged", [](PersonalSyncSession&) {}, true},
        {"another selection", [&](PersonalSyncSession& s) { s.selectCollection(other); }, false},
        {"a cancelled review",
         [](PersonalSyncSession& s) {
           s.setGroupReview(collectionReview(R::Stop{key()}));
           s.cancelGroupReview(kReviewID);
         },
         false},
        {"a new generation", [](PersonalSyncSession& s) { s.setGroupGeneration("renewed"); }, false},
        {"busy", [](PersonalSyncSession& s) { holdBusy(s); }, false},
        {"signed out", [](PersonalSyncSession& s) { s.setIdentity(std::nullopt); }, false},
    };
    for (const auto& c : cases) {
      auto s = session();
      s->setGroupCollections({directoryCollection(key()), directoryCollection(other)});
      s->selectCollection(key());
      CollectionSessionAdapter adapter(*s);
      adapter.send(CollectionIntent::of(CollectionIntent::Kind::reviewInstallation, key()));
      const Input input = *adapter.input();
      QVERIFY2(adapter.valid(input), c.name);
      QVERIFY2(!adapter.valid(Input{input.kind, other, input.generation}), c.name);
      c.change(*s);
      QVERIFY2(adapter.valid(input) == c.valid, c.name);
      if (s->busy()) release(*s);
    }
  }

  void inputIdentities() {
    using Input = CollectionSessionAdapter::Input;
    const std::string generation = "abcdef01-2345-4678-89ab-cdef01234567";
    const std::string upper = "ABCDEF01-2345-4678-89AB-CDEF01234567";
    QCOMPARE((Input{Input::Kind::installation, key(), generation}.identity()),
             std::string("install:") + kCollection + ":" + upper);
    QCOMPARE((Input{Input::Kind::copy, key(), generation}.identity()),
             std::string("copy:") + kCollection + ":" + upper);
    QCOMPARE((Input{Input::Kind::comparison, key(), generation}.identity()),
             std::string("compare:") + kCollection + ":" + upper);
  }

  void changesForwarded() {
    auto s = session();
    auto adapter = std::make_unique<CollectionSessionAdapter>(*s);
    QSignalSpy changed(adapter.get(), &CollectionSessionAdapter::changed);
    QSignalSpy input(adapter.get(), &CollectionSessionAdapter::inputChanged);
    QSignalSpy returning(adapter.get(), &CollectionSessionAdapter::returnToAccountChanged);
    s->setMessage("One.");
    s->setOffline(true);
    s->setGroupCollections({directoryCollection(key())});
    QCOMPARE(changed.count(), 3);
    QCOMPARE(adapter->presentation().availability, Shown::offline);
    adapter->send(CollectionIntent::of(CollectionIntent::Kind::signIn));
    adapter->setInput(CollectionSessionAdapter::Input{CollectionSessionAdapter::Input::Kind::copy, key(), "g"});
    QCOMPARE(changed.count(), 5);
    QCOMPARE(input.count(), 1);
    QCOMPARE(returning.count(), 1);
    adapter.reset();
    s->setMessage("Two.");  // reaches no adapter
  }
};

RUROZ_TEST(CollectionPresentationTest)
RUROZ_TEST(CollectionAdapterTest)
#include "presentation_test.moc"

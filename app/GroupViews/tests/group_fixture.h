#pragma once
// What the group views' tests share: fixed ids, builders of the group records
// the session holds (keys, bundles, release reviews, local collections, group
// status), and a session without a host that a test feeds with state.
#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ruroz_native_account/personal_sync_session.h"
#include "session_tasks.h"

namespace group_fixture {

namespace fs = std::filesystem;
using namespace ruroz;

inline constexpr char kAccount[] = "0b6f8e52-3c1d-4e2a-9f10-1a2b3c4d5e6f";
inline constexpr char kDevice[] = "7d1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
inline constexpr char kGroup[] = "11111111-1111-4111-8111-111111111111";
inline constexpr char kOtherGroup[] = "22222222-2222-4222-8222-222222222222";
inline constexpr char kCollection[] = "33333333-3333-4333-8333-333333333333";
inline constexpr char kOtherCollection[] = "44444444-4444-4444-8444-444444444444";
inline constexpr char kRelease[] = "55555555-5555-4555-8555-555555555555";
inline constexpr char kOtherRelease[] = "66666666-6666-4666-8666-666666666666";
inline constexpr char kSkill[] = "77777777-7777-4777-8777-777777777777";
inline constexpr char kRevision[] = "88888888-8888-4888-8888-888888888888";
inline constexpr char kReviewID[] = "0f0e0d0c-0b0a-4908-8706-050403020100";

inline SyncAccount account() { return SyncAccount::create(kAccount, kDevice).value(); }
inline GroupCollectionKey key(std::string group = kGroup, std::string collection = kCollection) {
  return GroupCollectionKey::create(std::move(group), std::move(collection)).value();
}

struct File {
  std::string path;
  std::string bytes;
  bool executable = false;
};

// The files as a bundle, entries in the order given (no admission checks:
// views show what they are given).
inline SyncBundle bundle(const std::vector<File>& files) {
  SyncBundle out;
  out.manifest.format = std::string(SyncManifest::format1);
  for (const File& file : files) {
    out.manifest.files.push_back(
        {file.path, static_cast<std::int64_t>(file.bytes.size()), SyncManifest::hash(file.bytes), file.executable});
    out.contents.push_back(file.bytes);
  }
  return out;
}

// `count` small text files "file-001.md" ... in one bundle.
inline SyncBundle numberedBundle(int count) {
  std::vector<File> files;
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file-%03d.md", i);
    files.push_back({name, "Line of file " + std::to_string(i) + "\n"});
  }
  return bundle(files);
}

struct ReviewedSkill {
  std::string skillId = kSkill;
  std::string revisionId = kRevision;
  std::string installName = "writer";
  SyncBundle files = bundle({{"SKILL.md", "---\nname: writer\n---\nWrites.\n"}});
  SyncJSON validation = SyncJSON(SyncJSON::Object{{"errors", SyncJSON(SyncJSON::Array{})}});
};

inline GroupRelease release(const GroupCollectionKey& at, std::string releaseId,
                            const std::vector<ReviewedSkill>& skills, std::string notes = "First release.") {
  GroupRelease out;
  out.releaseId = std::move(releaseId);
  out.groupId = at.groupID();
  out.collectionId = at.collectionID();
  for (const auto& skill : skills) out.entries.push_back({skill.skillId, skill.revisionId, skill.installName});
  out.notes = std::move(notes);
  out.publishedAt = "2026-12-01T10:00:00Z";
  out.reviewId = kRevision;
  return out;
}

inline GroupReleaseReview releaseReview(const GroupCollectionKey& at, std::string releaseId = kRelease,
                                        std::vector<ReviewedSkill> skills = {ReviewedSkill{}}) {
  std::vector<GroupReviewedSkill> reviewed;
  for (const auto& skill : skills)
    reviewed.emplace_back(GroupReleaseEntry{skill.skillId, skill.revisionId, skill.installName}, skill.files,
                          skill.validation);
  return GroupReleaseReview(account(), at, release(at, releaseId, skills), std::move(reviewed));
}

inline GroupSubscription subscription(const GroupCollectionKey& at, std::string desired = kRelease) {
  return GroupSubscription{
      at.collectionID(),  at.groupID(),          kAccount, 1, std::string(GroupSubscription::automaticPublished),
      std::move(desired), "2026-12-01T10:00:00Z"};
}

// This computer's record of a collection in a status ("updated", "pending", ...).
inline GroupLocalCollection local(const GroupCollectionKey& at, std::string status = "updated",
                                  std::optional<std::string> destination = std::nullopt) {
  // An updated collection has applied the desired release.
  auto applied = status == "updated" ? std::optional<std::string>(kRelease) : std::nullopt;
  return GroupLocalCollection(at, subscription(at), std::move(destination), {}, true, std::move(applied),
                              std::move(status));
}

inline GroupSyncStatus groupStatus(std::vector<GroupLocalCollection> collections,
                                   std::vector<GroupOperationStatus> operations = {},
                                   std::vector<GroupRecoveryRecord> recovery = {}, bool recoveryUnavailable = false) {
  return GroupSyncStatus(account(), "99999999-9999-4999-8999-999999999999", {}, {}, {}, recoveryUnavailable, true,
                         std::move(collections), std::move(operations), 0, 0, std::move(recovery));
}

inline NativeGroup group(std::string id = kGroup, std::string name = "Team Alpha", std::string visibility = "private") {
  return NativeGroup{
      std::move(id),         1, std::move(name), "Writers of the team.", std::move(visibility), std::nullopt,
      "2026-11-01T10:00:00Z"};
}

inline GroupCollection directoryCollection(const GroupCollectionKey& at, std::string name = "Core") {
  GroupCollection out;
  out.collectionId = at.collectionID();
  out.groupId = at.groupID();
  out.name = std::move(name);
  out.description = "The team's core skills.";
  out.currentReleaseId = kRelease;
  return out;
}

// A session with no host client over a library in `home`: signed in, groups
// offered, online. Tests set the rest of its state through its setters.
inline std::unique_ptr<PersonalSyncSession> hostlessSession(const fs::path& home) {
  auto session = session_tasks::session(nullptr, home);
  session->setAvailable(true);
  session->setGroupsAvailable(true);
  session->setIdentity(NativeAccountIdentity{kAccount, "Ada", "active"});
  return session;
}

// --- Presentation and adapter ------------------------------------------------

// The same session with the account service turned off in its configuration.
inline std::unique_ptr<PersonalSyncSession> disabledSession(const fs::path& home) {
  auto session = std::make_unique<PersonalSyncSession>(Library::open(home),
                                                       AccountConfiguration(MacBuildEnvironment::production, false),
                                                       nullptr, false, [](const QUrl&) { return false; });
  session->setGroupsAvailable(true);
  session->setIdentity(NativeAccountIdentity{kAccount, "Ada", "active"});
  return session;
}

// An installed entry of a local collection.
inline GroupOwnedEntry ownedEntry(std::string skillId, std::string installName) {
  return {GroupReleaseEntry{std::move(skillId), kRevision, installName}, "/placed/" + installName, "", {}};
}

inline GroupRecoveryRecord recoveryRecord(std::string journalID, bool requiresReview) {
  return {std::move(journalID), "/journal/backup", fs::path("/journal/staged"), {"/journal/kept-1", "/journal/kept-2"},
          {"core/writer"},      requiresReview};
}

inline GroupRecoveryReview recoveryReview(std::string journalID, std::vector<GroupRecoveryFile> current,
                                          std::vector<GroupRecoveryFile> restored) {
  return GroupRecoveryReview(account(), std::move(journalID), "/placed/core", std::move(current), std::move(restored),
                             "/journal/backup", "/journal/preserved", {}, {}, std::nullopt, std::nullopt, "", "", "");
}

inline GroupInstallationReview installationReview(const GroupCollectionKey& at) {
  return GroupInstallationReview(releaseReview(at), subscription(at), "/place/core",
                                 {GroupAgentMapping{"claude", "/home/ada/.claude/skills", true}}, "", std::nullopt);
}

inline GroupPersonalCopyReview personalCopyReview(const GroupCollectionKey& at, bool locallyModified) {
  return GroupPersonalCopyReview(account(), at, GroupReleaseEntry{kSkill, kRevision, "writer"},
                                 bundle({{"SKILL.md", "# Mine\n"}, {"run.sh", "echo\n", true}}), "my-writer",
                                 locallyModified, "/placed/core/writer", GroupTreeWitness());
}

// The session's pending review of that content, made under `generation`.
inline NativeCollectionReview collectionReview(NativeCollectionReview::Content content, std::string generation = "",
                                               std::optional<HostPlacement> placement = std::nullopt) {
  return {kReviewID, std::move(content), std::move(generation), account(), std::nullopt, std::move(placement)};
}

}  // namespace group_fixture

// --- The group page, the input sheet and the public groups -----------------------

#include "ruroz_app_core/library_model.h"

namespace group_fixture {

inline NativeMembership membership(std::string group = kGroup, std::string role = "member") {
  return NativeMembership{std::move(group), kAccount, std::move(role), 1, "2026-11-02T10:00:00Z"};
}

// This computer's record of a collection that placed these install names
// (skill ids made from their position).
inline GroupLocalCollection placed(const GroupCollectionKey& at, const std::vector<std::string>& names) {
  std::vector<GroupOwnedEntry> entries;
  for (std::size_t i = 0; i < names.size(); ++i) {
    char skill[48];
    std::snprintf(skill, sizeof skill, "77777777-7777-4777-8777-%012zu", i + 1);
    entries.push_back({{skill, kRevision, names[i]}, "/placed/" + names[i], "hash", {}});
  }
  return GroupLocalCollection(at, subscription(at), std::string("/placed"), {}, true, std::string(kRelease), "updated",
                              std::nullopt, 0, std::move(entries));
}

// --- Sharing: a synced skill, its shares, share reviews and publications ----------

inline SyncCloudSkill cloudSkill(std::string state = "active", std::string id = kSkill) {
  SyncCloudSkill out;
  out.skillId = std::move(id);
  out.version = 1;
  out.metadata.displayName = "Writer";
  out.currentRevisionId = kRevision;
  out.state = std::move(state);
  out.updatedAt = "2026-12-01T10:00:00Z";
  return out;
}

// A status of this account in which the folder is synced as the cloud skill
// of that id (none: not synced), with the cloud library given.
inline SyncEngineStatus syncedStatus(const fs::path& folder, std::optional<std::string> cloudID,
                                     std::vector<SyncCloudSkill> cloud) {
  std::vector<SyncSkillState> states;
  if (cloudID) {
    SkillIdentity identity;
    identity.id = "local-writer";
    identity.path = folder.string();
    states.emplace_back(*cloudID, identity, true, SyncBase{});
  }
  return SyncEngineStatus::presenting(account(), false, false, std::move(states), std::move(cloud), {}, {},
                                      std::nullopt, std::nullopt, std::nullopt);
}

struct ShareOf {
  std::string status = "offered";
  std::vector<std::int64_t> live;  // the revision numbers of its live entries
  std::int64_t copied = 1;
  std::optional<std::int64_t> available;
  std::optional<std::string> reason;
};

inline GroupShare share(std::string shareId, std::string groupId, const ShareOf& of = {}) {
  GroupShare out;
  out.shareId = std::move(shareId);
  out.groupId = std::move(groupId);
  out.version = 1;
  out.status = of.status;
  out.groupSkillId = "99999999-0000-4000-8000-000000000001";
  out.sourceSkillId = kSkill;
  out.installName = "writer";
  out.copied.number = of.copied;
  if (of.available) out.available = GroupShareRevision{*of.available, std::nullopt, std::nullopt, ""};
  std::int64_t sequence = 0;
  for (std::int64_t number : of.live) out.live.push_back({kCollection, kRelease, ++sequence, number});
  out.createdAt = "2026-12-01T10:00:00Z";
  out.withdrawnReason = of.reason;
  return out;
}

inline NativeShareTarget target(NativeGroup group) { return {std::move(group), "member"}; }

// A share of the cloud skill under review for the group.
inline NativeShareReview shareReview(std::string id, NativeGroup group, SyncBundle files = numberedBundle(3),
                                     SyncCloudSkill skill = cloudSkill()) {
  SyncRevision revision;
  revision.revisionId = kRevision;
  revision.skillId = skill.skillId;
  revision.bundleHash = files.hash();
  auto source =
      HostedSourceReview::presenting(account(), std::move(skill), std::move(revision), std::move(files), SyncJSON());
  return NativeShareReview{std::move(id), std::move(group), std::move(source), std::nullopt, account()};
}

inline HostedPublicationSummary publication(std::string status, std::optional<std::string> slug = std::nullopt,
                                            std::optional<std::string> draftSlug = std::nullopt,
                                            bool setupPublic = false,
                                            std::optional<std::string> canonicalUrl = std::nullopt) {
  return {"aaaaaaaa-1111-4111-8111-111111111111",
          kSkill,
          std::move(status),
          std::nullopt,
          std::move(slug),
          std::move(draftSlug),
          setupPublic,
          std::move(canonicalUrl)};
}

// Holds the session busy with an action that waits until released.
inline tasks::Task<AppResult<void>> waitLong() {
  (void)co_await tasks::delay(std::chrono::seconds(60));
  co_return succeeded;
}
inline void holdBusy(PersonalSyncSession& session) {
  session.perform([] { return waitLong(); });
  QVERIFY(session.busy());
}
inline void release(PersonalSyncSession& session) {
  if (session.operation()) session.operation()->cancel();
  QTRY_VERIFY_WITH_TIMEOUT(!session.busy(), 60000);
}

// The desktop, recording the addresses it is asked to open.
struct RecordingDesktop final : Desktop {
  std::vector<std::string> opened;
  bool openURL(const std::string& address) override {
    opened.push_back(address);
    return true;
  }
  bool reveal(const std::filesystem::path&) override { return false; }
};

// A library model over `root` without a host, its folder chooser and alerts
// scripted; the session the views observe is made by the test. The desktop
// opener is xdg-open unless one is given.
inline std::unique_ptr<LibraryModel> model(const fs::path& root, std::shared_ptr<UserPrompts> prompts,
                                           std::shared_ptr<Desktop> desktop = systemDesktop()) {
  LibraryModel::Options o;
  o.arguments = {"Ruroz", "--library-home", (root / "library").string()};
  o.home = root / "home";
  o.configFolder = root / "config";
  o.dataFolder = root / "data";
  o.prompts = std::move(prompts);
  o.desktop = std::move(desktop);
  o.sessionFactory = [](const Library& library) { return session_tasks::session(nullptr, library.home()); };
  fs::create_directories(root / "library");
  fs::create_directories(root / "home");
  return std::make_unique<LibraryModel>(std::move(o));
}

}  // namespace group_fixture

// Files: the files and releases the release file list and the file contents
// view show.
#include "collection_presentation.h"

namespace group_fixture {

// A reviewed file of the fixture skill at this path with these bytes.
inline CollectionFilePresentation presentedFile(std::string path, std::string bytes) {
  CollectionFilePresentation file;
  file.skillID = kSkill;
  file.revisionID = kRevision;
  file.installName = "writer";
  file.path = std::move(path);
  file.size = static_cast<std::int64_t>(bytes.size());
  file.bytes = std::move(bytes);
  return file;
}

// The file at position n: "skill-<n % 3>/notes/<n>.md" with these bytes,
// executable at odd positions.
inline CollectionFilePresentation presentedFile(std::size_t n, std::string bytes = "# Notes\n") {
  CollectionFilePresentation file = presentedFile("notes/" + std::to_string(n) + ".md", std::move(bytes));
  file.installName = "skill-" + std::to_string(n % 3);
  file.executable = n % 2 == 1;
  return file;
}

inline CollectionVersionPresentation presentedVersion(std::size_t count, std::string label = "Release 3") {
  CollectionVersionPresentation version;
  version.id = kRelease;
  version.label = std::move(label);
  version.notes = "Adds the release checklist.";
  for (std::size_t n = 0; n < count; ++n) version.files.push_back(presentedFile(n));
  return version;
}

}  // namespace group_fixture

// ---- Collections views: the review sheet, the recovery panel, the detail and
// the list are given presentations built here field by field.
#include <algorithm>

#include "collection_presentation.h"

namespace group_fixture {

inline constexpr char kOtherReviewID[] = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
inline constexpr char kJournal[] = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";

// Every intent a view sends, in order.
struct SentIntents {
  std::vector<CollectionIntent> intents;
  CollectionSend send() {
    return [this](const CollectionIntent& intent) { intents.push_back(intent); };
  }
  std::size_t count(CollectionIntent::Kind kind) const {
    return static_cast<std::size_t>(
        std::count_if(intents.begin(), intents.end(), [kind](const auto& intent) { return intent.kind == kind; }));
  }
};

inline CollectionVersionPresentation presentedVersion(std::string label, int files = 2) {
  CollectionVersionPresentation version{kRelease, std::move(label), {}, "First release."};
  version.files.push_back(presentedFile("SKILL.md", "---\nname: writer\n---\nWrites.\n"));
  for (int i = 2; i <= files; ++i)
    version.files.push_back(presentedFile("notes-" + std::to_string(i) + ".md", "Note " + std::to_string(i) + "\n"));
  return version;
}

inline CollectionSummary summary(const GroupCollectionKey& at, std::optional<std::string> name = "Core",
                                 std::optional<GroupLocalCollection> placed = std::nullopt) {
  CollectionSummary out{at, "Team Alpha", std::move(name), "The team's core skills.", std::move(placed), {}, {}};
  return out;
}

inline GroupOperationStatus operation(const GroupCollectionKey& at, std::string id, bool uncertain = false,
                                      std::optional<std::string> requested = std::nullopt,
                                      std::optional<std::string> blocked = std::nullopt) {
  return GroupOperationStatus(std::move(id), at, "subscribe", std::move(requested), uncertain, std::move(blocked));
}

// A journal needing review, with or without its verified detail.
inline CollectionRecoveryPresentation recoveryPresentation(bool requiresReview = true, bool detail = false) {
  CollectionRecoveryPresentation out;
  out.journalID = kJournal;
  out.requiresReview = requiresReview;
  out.paths = {"/home/ada/Collections/Core/writer"};
  out.backupDirectory = "/home/ada/.local/state/zevaved/default/backups/1";
  if (detail)
    out.review = CollectionRecoveryDetail{"/home/ada/Collections/Core",
                                          "/home/ada/Collections/Core.preserved",
                                          kJournal,
                                          {presentedFile("SKILL.md", "current\n")},
                                          {presentedFile("SKILL.md", "original\n")}};
  return out;
}

inline CollectionActionReview actionReview(CollectionActionReview::Action action, std::string id = kReviewID) {
  using Action = CollectionActionReview::Action;
  CollectionActionReview out;
  out.id = std::move(id);
  out.action = action;
  if (action == Action::rollback) {
    out.recovery = recoveryPresentation(true, true);
    out.destination = "/home/ada/Collections/Core";
    return out;
  }
  out.key = key();
  out.versions = {presentedVersion("Reviewed published release")};
  if (action == Action::compare) out.versions.push_back(presentedVersion("Second exact release"));
  if (action == Action::install) {
    out.destination = "/home/ada/Collections/Core";
    out.mappings = {{"claude", "/home/ada/.claude/skills", true}, {"codex", "/home/ada/.agents/skills", false}};
    out.confirmedAgentEvidence = "Connects 1 skill to Claude and Codex";
    out.notes = {"Subscription desired release: " + std::string(kRelease), "Installs: writer."};
  }
  if (action == Action::stop || action == Action::unsubscribe) {
    out.versions.clear();
    out.notes = {std::string(CollectionActionReview::stopNote)};
  }
  return out;
}

}  // namespace group_fixture

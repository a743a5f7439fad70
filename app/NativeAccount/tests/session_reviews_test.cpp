// The session's reviewed sync changes on real hosts signed in to the cloud
// stand-in: a local skill reviewed file by file and uploaded, installed on a
// second device of the same account, the local copy an installation would
// replace read inside its folder only, a retained operation copied aside,
// and the one-request actions; every request counted between session and
// host. Replies a real host never sends come from a scripted host.
#include <QTest>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>

#include "counting_relay.h"
#include "qtest_main.h"
#include "real_host.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "scripted_host.h"
#include "session_helpers.h"
#include "session_tasks.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/cloud_standin.h"

using ruroz::EngineClient;
using ruroz::JSONValue;
using ruroz::PersonalSyncSession;
using ruroz::SyncMetadata;
using zevaved_testsupport::CloudStandIn;
namespace fs = std::filesystem;
namespace tasks = ruroz::tasks;
using namespace std::chrono_literals;

using session_tasks::finish;

using session_helpers::act;
using session_helpers::bundleHash;
using session_helpers::kAccount;
using session_helpers::kDevice;
using session_helpers::kLocalConflict;
using session_helpers::waitLong;

namespace {

using Requests = std::vector<std::pair<std::string, JSONValue>>;

constexpr std::string_view kNotesMd = "---\nname: notes\ndescription: Takes notes.\n---\nWrite it down.\n";
constexpr std::string_view kScript = "#!/bin/sh\necho noted\n";
constexpr const char* kCopiedFrom = "abababab-0000-4000-8000-000000000001";

void writeMaybeExecutable(const fs::path& file, std::string_view bytes, bool executable = false) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
  fs::permissions(file, executable ? fs::perms(0755) : fs::perms(0644));
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file below the folder, by path from it, with its bytes.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = read(e.path());
  return out;
}

const std::string& notesHash() {
  static const std::string hash =
      bundleHash({{"SKILL.md", std::string(kNotesMd), false}, {"scripts/run.sh", std::string(kScript), true}});
  return hash;
}

// The fixture skill: a document, a script, and a file the host leaves out.
ruroz::Skill notesSkill(const fs::path& folder) {
  writeMaybeExecutable(folder / "SKILL.md", kNotesMd);
  writeMaybeExecutable(folder / "scripts/run.sh", kScript, true);
  writeMaybeExecutable(folder / ".DS_Store", "finder");
  ruroz::Skill skill;
  skill.file = folder / "SKILL.md";
  skill.name = "notes";
  return skill;
}

SyncMetadata notesMetadata() {
  SyncMetadata m{"Notes", "Takes notes.", {}};
  m.provenance.sourceUrl = "https://example.com/notes";
  m.provenance.license = "MIT";
  m.provenance.copiedFromSkillId = kCopiedFrom;
  return m;
}

JSONValue jsonObject(std::initializer_list<std::pair<std::string, JSONValue>> members) {
  return JSONValue::object(members);
}

// The requests without the file reads, which `reads` counts.
Requests withoutReads(const Requests& all) {
  Requests out;
  std::copy_if(all.begin(), all.end(), std::back_inserter(out), [](const auto& r) { return r.first != "review.read"; });
  return out;
}
int reads(const Requests& all) {
  return static_cast<int>(std::ranges::count_if(all, [](const auto& r) { return r.first == "review.read"; }));
}

// The requests of an action, then those of the status refresh after it.
Requests thenRefresh(Requests action) {
  action.emplace_back("status.snapshot", JSONValue::object());
  action.emplace_back("groups.status", JSONValue::object());
  return action;
}

std::string show(const Requests& requests) {
  std::string out;
  for (const auto& [method, params] : requests) out += method + " " + params.write().value_or("?") + "\n";
  return out;
}

const ruroz::SyncEnrollmentReview* enrollment(const PersonalSyncSession& s) {
  if (!s.review()) return nullptr;
  const auto* e = std::get_if<PersonalSyncSession::Review::Enrollment>(&s.review()->value);
  return e ? &e->review : nullptr;
}
const ruroz::SyncInstallReview* installation(const PersonalSyncSession& s) {
  return s.review() ? std::get_if<ruroz::SyncInstallReview>(&s.review()->value) : nullptr;
}

// One device of the account: its own HOME, library and host; the host is
// signed in through `starter`, and the session's requests pass the relay.
struct Device {
  fs::path home, library;
  std::unique_ptr<EngineClient> starter;
  std::unique_ptr<counting_relay::CountingRelay> relay;
  std::unique_ptr<PersonalSyncSession> session;

  Requests requests() { return relay->requests(); }
  fs::path skills() const { return library / ".agents/skills"; }
  bool refresh() {
    auto refreshed = finish(*session, session->refreshHostStatus());
    return refreshed && refreshed->has_value();
  }
  bool syncOnce() { return starter->call("sync.once", JSONValue::object()).has_value(); }
};

}  // namespace

class SessionReviewsTest : public QObject {
  Q_OBJECT

  real_host::Sandbox sandbox;
  std::unique_ptr<CloudStandIn> cloud;
  std::vector<std::unique_ptr<Device>> devices;

  // The first device uses the sandbox's HOME and library; a later one gets
  // its own folders and profile, and signs in to the first one's account.
  Device* device() {
    auto d = std::make_unique<Device>();
    ruroz::EngineClient::Configuration configuration = sandbox.configuration(std::nullopt);
    if (devices.empty()) {
      sandbox.useCloud(cloud->origin());
      d->home = sandbox.home;
      d->library = sandbox.library;
      configuration = sandbox.configuration(sandbox.launcher());
    } else {
      const fs::path own = sandbox.root / ("device" + std::to_string(devices.size() + 1));
      d->home = own / "home";
      d->library = own / "library";
      fs::create_directories(d->library);
      auto variables = sandbox.hostVariables();
      variables["HOME"] = d->home.string();
      variables["XDG_CONFIG_HOME"] = (own / "config").string();
      configuration.profile = *ruroz::HostProfile::forUser("default", d->home.string());
      configuration.launcher =
          ruroz::HostLauncher(ZEVAVED_BINARY, {"--library-home", d->library.string()}, variables, "1.0-test");
      configuration.expectedLibraryHome = d->library.string();
      fs::create_directories(configuration.profile.stateDirectory);
      std::ofstream(fs::path(configuration.profile.stateDirectory) / "profile.json")
          << "{\"issuer\": \"" << cloud->origin() << "\", \"vault\": \"passphrase\"}";
      const auto first = devices.front()->session->status();
      cloud->set_browser_decision(CloudStandIn::BrowserDecision::Approve,
                                  first && first->account() ? first->account()->accountID() : std::string());
    }
    d->starter = std::make_unique<EngineClient>(configuration);
    sandbox.track(d->starter->connect());
    const std::string signedIn = sandbox.signIn(*d->starter);
    if (!signedIn.empty()) qWarning("%s", signedIn.c_str());
    if (!d->syncOnce()) qWarning("sync.once failed");

    d->relay = std::make_unique<counting_relay::CountingRelay>(configuration.profile.endpoint().value());
    configuration.connector = d->relay->connector();
    d->session = session_tasks::session(std::make_unique<EngineClient>(std::move(configuration)), d->home);
    d->session->setAvailable(true);
    if (!d->refresh()) qWarning("the status refresh failed");
    devices.push_back(std::move(d));
    return devices.back().get();
  }

  // Enrols the notes fixture on the device through its session and syncs
  // it up; the cloud skill id.
  std::string enrolNotes(Device& a) {
    PersonalSyncSession& s = *a.session;
    const ruroz::Skill skill = notesSkill(a.skills() / "notes");
    if (!act(s, [&] { s.reviewEnrollment(skill, notesMetadata(), std::nullopt); }) || !s.review()) return {};
    if (!act(s, [&] { s.approveReview(); }) || !a.syncOnce() || !a.refresh()) return {};
    for (const auto& state : s.status()->skills())
      if (state.localIdentity && fs::path(state.localIdentity->path).filename() == "notes") return state.cloudID();
    return {};
  }

  std::optional<ruroz::SyncCloudSkill> cloudSkill(Device& d, const std::string& id) {
    if (!d.syncOnce() || !d.refresh()) return std::nullopt;
    for (const auto& c : d.session->status()->cloudLibrary())
      if (c.skillId == id) return c;
    return std::nullopt;
  }

 private slots:
  void init() {
    sandbox.setUp();
    auto started = CloudStandIn::start();
    QVERIFY2(started, started ? "" : started.error().c_str());
    cloud = std::move(*started);
  }
  void cleanup() {
    devices.clear();
    sandbox.tearDown();
    cloud.reset();
  }

  // What the requests carry of metadata; what a reply's metadata becomes.
  void metadataTravelsAsGiven() {
    struct ParamsCase {
      const char* name;
      ruroz::SyncProvenance provenance;
      JSONValue expected;
    };
    ruroz::SyncProvenance full{"https://example.com/a", "Ada", "MIT", "v2", kCopiedFrom};
    const ParamsCase cases[] = {
        {"no provenance", {}, jsonObject({{"displayName", "A"}, {"description", "B"}})},
        {"only a copied-from id",
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, kCopiedFrom},
         jsonObject({{"displayName", "A"}, {"description", "B"}})},
        {"every key", full,
         jsonObject({{"displayName", "A"},
                     {"description", "B"},
                     {"sourceUrl", "https://example.com/a"},
                     {"author", "Ada"},
                     {"license", "MIT"},
                     {"upstreamRevision", "v2"}})},
    };
    for (const auto& c : cases)
      QVERIFY2(PersonalSyncSession::metadataParams({"A", "B", c.provenance}) == c.expected, c.name);

    const SyncMetadata given{"A", "B", full};
    SyncMetadata kept{"A", "B", {}};
    kept.provenance.sourceUrl = full.sourceUrl;
    kept.provenance.license = full.license;
    const SyncMetadata stored{"Host", "Said", {std::nullopt, "Bo", std::nullopt, std::nullopt, std::nullopt}};
    struct StoredCase {
      const char* name;
      JSONValue reply;
      SyncMetadata expected;
    };
    const StoredCase stored_cases[] = {
        {"the host's metadata", stored.toJSONValue(), stored},
        {"none", JSONValue(), kept},
        {"not an object", JSONValue("Host"), kept},
        {"an object that does not read", jsonObject({{"displayName", 5}}), kept},
    };
    for (const auto& c : stored_cases)
      QVERIFY2(PersonalSyncSession::storedMetadata(c.reply, given) == c.expected, c.name);
  }

  void aLocalSkillIsReviewedFileByFileThenUploaded() {
    Device& a = *device();
    PersonalSyncSession& s = *a.session;
    const fs::path folder = a.skills() / "notes";
    const ruroz::Skill skill = notesSkill(folder);

    a.relay->clear();
    QVERIFY(act(s, [&] { s.reviewEnrollment(skill, notesMetadata(), std::nullopt); }));
    QVERIFY2(!s.message(), s.message().value_or("").c_str());
    // No root is registered; the copied-from id is never sent.
    const Requests asked = a.requests();
    const Requests expected = thenRefresh({{"review.enroll", jsonObject({{"displayName", "Notes"},
                                                                         {"description", "Takes notes."},
                                                                         {"sourceUrl", "https://example.com/notes"},
                                                                         {"license", "MIT"},
                                                                         {"root", a.skills().string()},
                                                                         {"name", "notes"}})}});
    QVERIFY2(withoutReads(asked) == expected, show(asked).c_str());
    QVERIFY(reads(asked) >= 2);
    const auto* review = enrollment(s);
    QVERIFY(review);
    QCOMPARE(review->bundle().hash(), notesHash());
    QCOMPARE(review->bundle().contents, (std::vector<std::string>{std::string(kNotesMd), std::string(kScript)}));
    QCOMPARE(review->notSynced, std::vector<std::string>{".DS_Store"});
    QCOMPARE(review->description(),
             "Upload all 2 files (" + std::to_string(kNotesMd.size() + kScript.size()) +
                 " bytes) privately to this account. Scripts retain their executable bit. Source and license are "
                 "included as shown; no agent activation is implied. Not synced: .DS_Store.");
    QVERIFY(!review->localIdentity().id.empty());
    QCOMPARE(review->localIdentity().path, folder.string());
    QCOMPARE(review->metadata().displayName, std::string("Notes"));
    QCOMPARE(review->metadata().provenance.license, std::optional<std::string>("MIT"));
    QVERIFY(s.hostReviewToken());
    QCOMPARE(std::get<PersonalSyncSession::Review::Enrollment>(s.review()->value).editing,
             std::optional<std::string>());

    // Approving sends the token once and clears the review.
    const std::string token = *s.hostReviewToken();
    a.relay->clear();
    QVERIFY(act(s, [&] { s.approveReview(); }));
    QVERIFY2(a.requests() == thenRefresh({{"operation.apply", jsonObject({{"reviewToken", token}})}}),
             show(a.requests()).c_str());
    QVERIFY(!s.review() && !s.hostReviewToken());
    QVERIFY2(!s.message(), s.message().value_or("").c_str());
    a.relay->clear();
    s.approveReview();
    QVERIFY(!s.busy() && a.requests().empty());

    QVERIFY(a.syncOnce());
    QVERIFY(a.refresh());
    QCOMPARE(s.status()->skills().size(), std::size_t{1});
    const ruroz::SyncSkillState state = s.status()->skills().front();
    QVERIFY2(state.status == ruroz::SyncSkillStatus::installed, std::string(ruroz::name(state.status)).c_str());

    // An edit of the synced skill names it; the host knows its folder.
    SyncMetadata renamed = notesMetadata();
    renamed.displayName = "Field notes";
    renamed.provenance = {};
    a.relay->clear();
    QVERIFY(act(s, [&] { s.reviewEnrollment(skill, renamed, state.cloudID()); }));
    QVERIFY2(!s.message(), s.message().value_or("").c_str());
    QVERIFY2(withoutReads(a.requests()) == thenRefresh({{"review.edit", jsonObject({{"displayName", "Field notes"},
                                                                                    {"description", "Takes notes."},
                                                                                    {"skillId", state.cloudID()}})}}),
             show(a.requests()).c_str());
    QVERIFY(enrollment(s));
    QCOMPARE(enrollment(s)->metadata().displayName, std::string("Field notes"));
    QCOMPARE(std::get<PersonalSyncSession::Review::Enrollment>(s.review()->value).editing,
             std::optional(state.cloudID()));
  }

  void aCloudSkillIsInstalledOnASecondDeviceAndItsLocalCopyCheckedWhenReplaced() {
    Device& a = *device();
    const std::string id = enrolNotes(a);
    QVERIFY(!id.empty());
    Device& b = *device();
    PersonalSyncSession& s = *b.session;
    QCOMPARE(s.status()->account()->accountID(), a.session->status()->account()->accountID());
    QVERIFY(s.status()->account()->deviceID() != a.session->status()->account()->deviceID());
    const auto skill = cloudSkill(b, id);
    QVERIFY(skill);

    // A fresh installation: the root is made and registered first.
    const fs::path destination = b.skills() / "notes";
    QVERIFY(!fs::exists(b.skills()));
    b.relay->clear();
    QVERIFY(act(s, [&] { s.reviewInstallation(*skill, destination); }));
    QVERIFY2(!s.message(), s.message().value_or("").c_str());
    QVERIFY2(withoutReads(b.requests()) ==
                 thenRefresh({{"roots.add", jsonObject({{"path", b.skills().string()}, {"create", true}})},
                              {"review.install",
                               jsonObject({{"skillId", id}, {"root", b.skills().string()}, {"name", "notes"}})}}),
             show(b.requests()).c_str());
    QVERIFY(installation(s));
    QCOMPARE(installation(s)->bundle().hash(), notesHash());
    QCOMPARE(installation(s)->destination(), destination);
    QVERIFY(!installation(s)->replacedBundle());
    QVERIFY(fs::is_directory(b.skills()) && !fs::exists(destination));

    QVERIFY(act(s, [&] { s.approveReview(); }));
    QVERIFY2(!s.message(), s.message().value_or("").c_str());
    QCOMPARE(filesIn(destination), (std::map<std::string, std::string>{{"SKILL.md", std::string(kNotesMd)},
                                                                       {"scripts/run.sh", std::string(kScript)}}));

    // Reviewing again over the installed folder reads what it replaces.
    QVERIFY(act(s, [&] { s.reviewInstallation(*skill, destination); }));
    QVERIFY2(!s.message(), s.message().value_or("").c_str());
    QVERIFY(installation(s) && installation(s)->replacedBundle());
    QCOMPARE(installation(s)->replacedBundle()->hash(), notesHash());
    QCOMPARE(installation(s)->replacedBundle()->contents,
             (std::vector<std::string>{std::string(kNotesMd), std::string(kScript)}));
    const std::string shownToken = *s.hostReviewToken();

    // The folder changes after the host listed it and before the session
    // reads it: each time the shown review stays as it was.
    const fs::path script = destination / "scripts/run.sh";
    const fs::path outside = b.home / "run.sh";
    writeMaybeExecutable(outside, kScript, true);
    struct Case {
      const char* name;
      std::function<void()> change;
    };
    const Case cases[] = {
        {"a listed file deleted", [&] { fs::remove(script); }},
        {"a listed file replaced by a link",
         [&] {
           fs::remove(script);
           fs::create_symlink(outside, script);
         }},
    };
    for (const Case& c : cases) {
      std::atomic<bool> changed = false;
      b.relay->setBeforeRequest([&](const std::string& method) {
        if (method == "review.read" && !changed.exchange(true)) c.change();
      });
      QVERIFY2(act(s, [&] { s.reviewInstallation(*skill, destination); }), c.name);
      b.relay->setBeforeRequest(nullptr);
      QVERIFY2(changed, c.name);
      QVERIFY2(s.message() == kLocalConflict, (std::string(c.name) + ": " + s.message().value_or("none")).c_str());
      QVERIFY2(installation(s) && installation(s)->replacedBundle() &&
                   installation(s)->replacedBundle()->hash() == notesHash(),
               c.name);
      fs::remove(script);
      writeMaybeExecutable(script, kScript, true);
    }
    // Those requests failed before their tokens were kept.
    QCOMPARE(s.hostReviewToken(), std::optional(shownToken));
  }

  // The host names the files an installation replaces; the session reads
  // them inside the destination only, and a shown review stays when they
  // do not read.
  void replacedFilesAreReadInsideTheDestinationOnly() {
    const fs::path library = sandbox.root / "library";
    const fs::path destination = library / ".agents/skills/notes";
    writeMaybeExecutable(destination / "SKILL.md", kNotesMd);
    writeMaybeExecutable(library / ".agents/skills/secret", "secret");
    const std::string big(5 * 1024 * 1024, 'x');
    writeMaybeExecutable(destination / "big.bin", big);
    auto fileJSON = [](const std::string& path, std::string_view bytes) {
      return jsonObject({{"path", path},
                         {"size", static_cast<std::int64_t>(bytes.size())},
                         {"executable", false},
                         {"sha256", ruroz::SyncManifest::hash(bytes)}});
    };
    const JSONValue document = fileJSON("SKILL.md", kNotesMd);
    const std::string documentHash = bundleHash({{"SKILL.md", std::string(kNotesMd), false}});

    JSONValue replaces;
    int reviews = 0;
    bool incomplete = false;
    scripted_host::ScriptedHost host([&](const std::string& method, const JSONValue&) {
      if (method != "review.install") return JSONValue();
      if (incomplete) return jsonObject({{"result", jsonObject({{"kind", "install"}, {"expiresAt", 4102444800}})}});
      return jsonObject({{"result", jsonObject({{"kind", "install"},
                                                {"reviewToken", "t" + std::to_string(++reviews)},
                                                {"expiresAt", 4102444800},
                                                {"files", JSONValue::array({document})},
                                                {"bundleHash", documentHash},
                                                {"replaces", replaces}})}});
    });
    host.results["review.read"] = jsonObject({{"text", std::string(kNotesMd)}, {"complete", true}});
    auto s = session_tasks::session(host.newClient(), sandbox.home);
    const auto account = *ruroz::SyncAccount::create(kAccount, kDevice);
    host.results["status.snapshot"] = jsonObject(
        {{"account", jsonObject({{"signedIn", true}, {"account", jsonObject({{"accountId", kAccount}})}})},
         {"sync", jsonObject({{"attached", jsonObject({{"accountID", kAccount}, {"deviceID", kDevice}})}})}});
    s->setStatus(ruroz::SyncEngineStatus::presenting(account, false, false, {}, {}, {}, {}, std::nullopt, std::nullopt,
                                                     std::nullopt));
    ruroz::SyncCloudSkill skill;
    skill.skillId = kCopiedFrom;
    skill.owner = {"account", kAccount, std::nullopt};
    skill.version = 1;
    skill.metadata = notesMetadata();
    skill.currentRevisionId = kCopiedFrom;
    skill.state = "active";

    struct Case {
      const char* name;
      JSONValue replaces;
      bool fails;  // the shown review and its token stay
      bool replaced;
    };
    const Case cases[] = {
        {"none", JSONValue(), false, false},
        {"not an object", JSONValue("notes"), false, false},
        {"the folder as it is", jsonObject({{"files", JSONValue::array({document})}, {"bundleHash", documentHash}}),
         false, true},
        {"without a hash to compare", jsonObject({{"files", JSONValue::array({document})}}), false, true},
        {"a path leading out of the folder",
         jsonObject({{"files", JSONValue::array({document, fileJSON("../secret", "secret")})}}), true, false},
        {"a file listed past the per-file limit",
         jsonObject({{"files", JSONValue::array({fileJSON("big.bin", big), document})}}), true, false},
        {"a file on disk past the per-file limit",
         jsonObject({{"files", JSONValue::array({fileJSON("big.bin", "x"), document})}}), true, false},
        {"a file listed with other bytes", jsonObject({{"files", JSONValue::array({fileJSON("SKILL.md", "other")})}}),
         true, false},
        {"another hash", jsonObject({{"files", JSONValue::array({document})}, {"bundleHash", std::string(64, '0')}}),
         true, false},
        {"a listing that does not read", jsonObject({{"files", JSONValue::array({jsonObject({{"path", 5}})})}}), true,
         false},
    };
    for (const Case& c : cases) {
      replaces = c.replaces;
      const auto shown = s->review() ? std::optional(s->review()->id()) : std::nullopt;
      const auto shownToken = s->hostReviewToken();
      const auto shownReplaced = installation(*s) ? installation(*s)->replacedBundle() : std::nullopt;
      QVERIFY2(act(*s, [&] { s->reviewInstallation(skill, destination); }), c.name);
      const std::string what = std::string(c.name) + ": " + s->message().value_or("none");
      if (c.fails) {
        QVERIFY2(s->message(), what.c_str());
        // Only the bytes the host listed are refused as a changed folder.
        if (std::string_view(c.name) != "a listing that does not read")
          QVERIFY2(s->message() == kLocalConflict, what.c_str());
        QVERIFY2(s->review() && s->review()->id() == shown && s->hostReviewToken() == shownToken, what.c_str());
        QVERIFY2(installation(*s)->replacedBundle() == shownReplaced, what.c_str());
        continue;
      }
      QVERIFY2(!s->message(), what.c_str());
      QVERIFY2(s->hostReviewToken() == "t" + std::to_string(reviews), what.c_str());
      QVERIFY2(installation(*s)->replacedBundle().has_value() == c.replaced, what.c_str());
      if (c.replaced) QVERIFY2(installation(*s)->replacedBundle()->hash() == documentHash, what.c_str());
    }
    // The root was registered each time.
    QCOMPARE(static_cast<int>(std::ranges::count(host.methods(), "roots.add")), static_cast<int>(std::size(cases)));

    // A review without its token stores nothing.
    incomplete = true;
    const auto shownToken = s->hostReviewToken();
    QVERIFY(act(*s, [&] { s->reviewInstallation(skill, destination); }));
    const auto* failure = s->lastError() ? std::get_if<ruroz::EngineError>(&*s->lastError()) : nullptr;
    QVERIFY(failure);
    QCOMPARE(failure->message(), std::string("the host's review is incomplete"));
    QVERIFY(s->review() && s->hostReviewToken() == shownToken);

    // Without an account the new review is not shown; the shown one goes
    // too, since the token now stored is the new review's.
    incomplete = false;
    replaces = JSONValue();
    s->setStatus(std::nullopt);
    QVERIFY(act(*s, [&] { s->reviewInstallation(skill, destination); }));
    const auto* signIn = s->lastError() ? std::get_if<ruroz::AccountFailure>(&*s->lastError()) : nullptr;
    QVERIFY(signIn && *signIn == ruroz::AccountFailure::signInRequired);
    QVERIFY(!s->review() && !s->hostReviewToken());
  }

  // Each one-request action sends exactly its request, then the status is
  // read once; an approval without a token, or while busy, sends nothing.
  void oneRequestActionsAndApprovals() {
    Device& a = *device();
    PersonalSyncSession& s = *a.session;
    const ruroz::Skill selected = notesSkill(a.skills() / "notes");
    const std::string id = "cdcdcdcd-0000-4000-8000-000000000001";
    const ruroz::SyncPendingOperation operation("op-1", id, ruroz::SyncPendingOperation::Kind::content, {},
                                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt, {});
    struct Case {
      const char* method;
      std::function<void()> action;
      JSONValue params;
    };
    const JSONValue skillID = jsonObject({{"skillId", id}});
    const JSONValue operationID = jsonObject({{"operationId", "op-1"}});
    const Case cases[] = {
        {"sync.stop", [&] { s.stop(id); }, skillID},
        {"sync.removeLocal", [&] { s.removeLocal(id, selected); }, skillID},
        {"sync.delete", [&] { s.deleteCloud(id); }, skillID},
        {"sync.approveBinding", [&] { s.approveBinding(id, selected); }, skillID},
        {"sync.retain", [&] { s.retain(operation); }, operationID},
        {"sync.reconcile", [&] { s.reconcile(operation); }, operationID},
        {"recovery.run", [&] { s.recoverJournals(); }, JSONValue::object()},
    };
    for (const Case& c : cases) {
      a.relay->clear();
      QVERIFY2(act(s, c.action), c.method);
      QVERIFY2(a.requests() == thenRefresh({{c.method, c.params}}), show(a.requests()).c_str());
    }

    QVERIFY(act(s, [&] { s.reviewEnrollment(selected, notesMetadata(), std::nullopt); }));
    QVERIFY(s.review() && s.hostReviewToken());
    const auto shown = *s.review();
    const std::string token = *s.hostReviewToken();

    // While another operation runs the approval is ignored and kept.
    s.perform([] { return waitLong(); });
    QVERIFY(s.busy());
    a.relay->clear();
    s.approveReview();
    QTest::qWait(300);
    QVERIFY(a.requests().empty());
    QVERIFY(s.review() && s.review()->id() == shown.id());
    QCOMPARE(s.hostReviewToken(), std::optional(token));
    s.operation()->cancel();
    QTRY_VERIFY_WITH_TIMEOUT(!s.busy(), 10000);

    QVERIFY(act(s, [&] { s.approveReview(); }));
    QVERIFY2(a.requests() == thenRefresh({{"operation.apply", jsonObject({{"reviewToken", token}})}}),
             show(a.requests()).c_str());

    // A review shown without its token is never applied.
    s.setReview(shown);
    QVERIFY(!s.hostReviewToken());
    a.relay->clear();
    s.approveReview();
    QVERIFY(!s.busy() && a.requests().empty());
    QVERIFY(s.review() && s.review()->id() == shown.id());
  }

  // Competing edits on two devices leave the second device's upload
  // blocked; once retained, its content is copied aside as a new skill.
  void aRetainedOperationIsCopiedAside() {
    Device& a = *device();
    const std::string id = enrolNotes(a);
    QVERIFY(!id.empty());
    Device& b = *device();
    PersonalSyncSession& s = *b.session;
    const auto skill = cloudSkill(b, id);
    QVERIFY(skill);
    QVERIFY(act(s, [&] { s.reviewInstallation(*skill, b.skills() / "notes"); }));
    QVERIFY(act(s, [&] { s.approveReview(); }));
    QVERIFY2(!s.message(), s.message().value_or("").c_str());

    writeMaybeExecutable(a.skills() / "notes/SKILL.md", std::string(kNotesMd) + "From the first device.\n");
    QVERIFY(a.syncOnce());
    const std::string edited = std::string(kNotesMd) + "From the second device.\n";
    writeMaybeExecutable(b.skills() / "notes/SKILL.md", edited);
    QVERIFY(b.syncOnce());
    QVERIFY(b.refresh());
    QCOMPARE(s.status()->pending().size(), std::size_t{1});
    const ruroz::SyncPendingOperation blocked = s.status()->pending().front();
    QCOMPARE(blocked.blocked, std::optional<std::string>("revision_conflict"));
    QVERIFY(act(s, [&] { s.retain(blocked); }));
    QVERIFY2(!s.message(), s.message().value_or("").c_str());
    QCOMPARE(s.status()->retained().size(), std::size_t{1});
    const ruroz::SyncPendingOperation retained = s.status()->retained().front();
    QVERIFY(retained.metadata());

    // Without metadata there is nothing to name the copy by: no request.
    const ruroz::SyncPendingOperation bare(
        retained.id, retained.skillID(), retained.kind(), retained.base(), std::nullopt, retained.snapshotID(),
        retained.bundleHash(), retained.uploadID(), retained.revisionID(), retained.referenceID(), retained.keys());
    b.relay->clear();
    s.reviewRecoveryCopy(bare, b.skills() / "notes-copy");
    QVERIFY(!s.busy() && !s.review());
    QVERIFY(b.requests().empty());

    const fs::path copy = b.skills() / "notes-copy";
    QVERIFY(act(s, [&] { s.reviewRecoveryCopy(retained, copy); }));
    QVERIFY2(!s.message(), s.message().value_or("").c_str());
    JSONValue::Object params = *PersonalSyncSession::metadataParams(*retained.metadata()).asObject();
    params["operationId"] = retained.id;
    params["root"] = b.skills().string();
    params["name"] = "notes-copy";
    QVERIFY2(withoutReads(b.requests()) ==
                 thenRefresh({{"roots.add", jsonObject({{"path", b.skills().string()}, {"create", true}})},
                              {"review.recoveryCopy", JSONValue(std::move(params))}}),
             show(b.requests()).c_str());
    const auto* review = s.review() ? std::get_if<ruroz::SyncRecoveryCopyReview>(&s.review()->value) : nullptr;
    QVERIFY(review);
    QCOMPARE(review->operationID(), retained.id);
    QCOMPARE(review->destination(), copy);
    QCOMPARE(review->bundle().hash(),
             bundleHash({{"SKILL.md", edited, false}, {"scripts/run.sh", std::string(kScript), true}}));
    QCOMPARE(review->metadata().provenance.copiedFromSkillId, std::optional(id));
    QVERIFY(!fs::exists(copy));

    QVERIFY(act(s, [&] { s.approveReview(); }));
    QVERIFY2(!s.message(), s.message().value_or("").c_str());
    QCOMPARE(filesIn(copy),
             (std::map<std::string, std::string>{{"SKILL.md", edited}, {"scripts/run.sh", std::string(kScript)}}));
  }
};

RUROZ_TEST(SessionReviewsTest)
#include "session_reviews_test.moc"

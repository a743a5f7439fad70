// The session's cloud history on a real host signed in to the cloud stand-in,
// whose listings hold one record a page: two devices of one account edit a
// skill at the same time, and the session pages through the skill's
// revisions and the kept conflict, previews revisions beside the current
// one, restores one and settles the conflict, every request counted on its
// way to the host. Replies a real host never sends come from a scripted host.
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <map>
#include <thread>

#include "account_helpers.h"
#include "counting_relay.h"
#include "qtest_main.h"
#include "real_host.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "scripted_host.h"
#include "session_helpers.h"
#include "session_tasks.h"
#include "zevaved_testsupport/cloud_standin.h"

using ruroz::EngineClient;
using ruroz::JSONValue;
using ruroz::PersonalSyncSession;
using ruroz::SyncCloudSkill;
using ruroz::SyncConflict;
using ruroz::SyncRevision;
using zevaved_testsupport::CloudStandIn;
namespace fs = std::filesystem;
namespace tasks = ruroz::tasks;
using namespace std::chrono_literals;

using account_helpers::json;
using session_helpers::act;
using session_helpers::holdUntil;
using session_helpers::kAccount;
using session_helpers::kRevision1;
using session_helpers::kRevision2;
using session_helpers::kSkill;

namespace {

constexpr int historyPatience = 60000;
constexpr const char* kConflict = "c1c1c1c1-0000-4000-8000-000000000001";
constexpr const char* kUnknownID = "99999999-0000-4000-8000-000000000009";

template <class T>
std::string historyFailure(const T& r) {
  if (r) return "";
  if constexpr (requires { r.error().message(); }) return r.error().message();
  else return "failed";
}
#define EXPECT_OK(r) QVERIFY2((r).has_value(), historyFailure(r).c_str())

// A revision record of the skill as the service lists it.
std::string revisionJSON(const char* id) { return CloudStandIn::revision_json(kSkill, id, kAccount); }

SyncCloudSkill cloudSkillAt(const char* current) {
  SyncCloudSkill skill;
  skill.skillId = kSkill;
  skill.currentRevisionId = current;
  return skill;
}

// The queries the host sent for a listing ("revisions" or "conflicts") of
// the skill since the stand-in's log was cleared.
std::vector<std::string> listingQueries(const CloudStandIn& cloud, const std::string& skill,
                                        const std::string& listing) {
  std::vector<std::string> out;
  for (const auto& r : cloud.requests())
    if (r.method == "GET" && r.path.ends_with("/skills/" + skill + "/" + listing)) out.push_back(r.query);
  return out;
}

using Strings = std::vector<std::string>;

// A revision's file list of one SKILL.md holding `text`, and the one window
// that reads it whole, as the host sends them.
JSONValue fileList(const std::string& text) {
  return JSONValue::object(
      {{"files", JSONValue::array({JSONValue::object({{"path", "SKILL.md"},
                                                      {"size", static_cast<std::int64_t>(text.size())},
                                                      {"executable", false},
                                                      {"sha256", ruroz::SyncManifest::hash(text)}})})}});
}
JSONValue wholeWindow(const std::string& text) { return JSONValue::object({{"text", text}, {"complete", true}}); }

}  // namespace

class SessionHistoryTest : public QObject {
  Q_OBJECT

  real_host::Sandbox sandbox;
  std::unique_ptr<CloudStandIn> cloud;
  std::unique_ptr<EngineClient> hostA;  // this device's own client beside the session's
  std::unique_ptr<EngineClient> hostB;  // the other device's
  std::unique_ptr<counting_relay::CountingRelay> relay;
  std::unique_ptr<PersonalSyncSession> session;

  long count(const std::string& method) {
    const auto methods = relay->methods();
    return std::ranges::count(methods, method);
  }

  // Sends nothing to the host (beyond what was sent before), within a wait
  // long enough for a started operation to reach it.
  bool sendsNothing(const std::function<void()>& action) {
    relay->clear();
    action();
    QTest::qWait(400);
    return relay->methods().empty() && !session->busy();
  }

  // Another device of the account, signed in to the same account.
  std::unique_ptr<EngineClient> secondDevice(const std::string& accountID, const fs::path& library) {
    cloud->set_browser_decision(CloudStandIn::BrowserDecision::Approve, accountID);
    return sandbox.otherDevice(cloud->origin(), library);
  }

 private slots:
  void init() { sandbox.setUp(); }
  void cleanup() {
    session.reset();
    relay.reset();
    hostA.reset();
    hostB.reset();
    cloud.reset();
    sandbox.tearDown();
  }

  void competingEditsPagedPreviewedAndSettled() {
    auto started = CloudStandIn::start();
    QVERIFY2(started, started ? "" : started.error().c_str());
    cloud = std::move(*started);
    cloud->set_page_size(1);
    sandbox.useCloud(cloud->origin());
    hostA = std::make_unique<EngineClient>(sandbox.configuration(sandbox.launcher()));
    sandbox.track(hostA->connect());
    const std::string signedIn = sandbox.signIn(*hostA);
    QVERIFY2(signedIn.empty(), signedIn.c_str());

    // This device enrols a new skill and syncs it.
    const ruroz::HostLibrary library(*hostA);
    auto created = library.create("Shared Notes", "Synced.", true, false, std::nullopt);
    EXPECT_OK(created);
    const fs::path folder = **created;
    auto listing = library.list(std::nullopt, {});
    EXPECT_OK(listing);
    std::optional<std::string> localID;
    for (const auto& s : listing->skills)
      if (s.folder() == folder) localID = s.stableID;
    QVERIFY(localID);
    auto review = hostA->review("review.enroll", JSONValue::object({{"localId", *localID}}));
    EXPECT_OK(review);
    auto enrolled = hostA->apply(*review);
    EXPECT_OK(enrolled);
    const std::string skillID = (*enrolled)["skillId"].string().value();
    EXPECT_OK(hostA->call("sync.once", JSONValue::object()));
    auto snapshot = hostA->call("status.snapshot", JSONValue::object());
    EXPECT_OK(snapshot);
    const std::string accountID = (*snapshot)["sync"]["attached"]["accountID"].string().value();

    // The other device installs it.
    const fs::path libraryB = sandbox.root / "library-b";
    hostB = secondDevice(accountID, libraryB);
    QVERIFY(hostB);
    EXPECT_OK(hostB->call("sync.once", JSONValue::object()));
    const fs::path rootB = libraryB / ".agents" / "skills";
    EXPECT_OK(hostB->call("roots.add", JSONValue::object({{"path", rootB.string()}, {"create", true}})));
    auto install = hostB->review("review.install", JSONValue::object({{"root", rootB.string()},
                                                                       {"skillId", skillID},
                                                                       {"name", "shared-notes"}}));
    EXPECT_OK(install);
    EXPECT_OK(hostB->apply(*install));
    EXPECT_OK(hostB->call("sync.once", JSONValue::object()));
    QVERIFY(fs::exists(rootB / "shared-notes" / "SKILL.md"));

    // This device's edit becomes the second revision.
    std::ofstream(folder / "SKILL.md", std::ios::app) << "\nEdited here.\n";
    EXPECT_OK(hostA->call("sync.once", JSONValue::object()));

    // The session, its requests counted, opens the skill's history.
    auto configuration = hostA->configuration();
    relay = std::make_unique<counting_relay::CountingRelay>(configuration.profile.endpoint().value());
    configuration.connector = relay->connector();
    session = session_tasks::session(std::make_unique<EngineClient>(std::move(configuration)), sandbox.home);
    PersonalSyncSession& s = *session;
    s.setAvailable(true);
    const auto refreshed = session_tasks::finish(s, s.refreshHostStatus());
    QVERIFY(refreshed && refreshed->has_value());
    std::optional<SyncCloudSkill> skill;
    for (const auto& c : s.status()->cloudLibrary())
      if (c.skillId == skillID) skill = c;
    QVERIFY(skill);

    // Each step asks only for the lists not yet complete, from their cursors.
    struct Step {
      const char* name;
      std::function<void()> action;
      Strings revisionQueries, conflictQueries;
      std::size_t revisions, conflicts;
      bool more;
    };
    const Step steps[] = {
        {"the first page of both lists", [&] { s.openHistory(*skill); }, {""}, {""}, 1, 0, true},
        {"the next revisions and the empty conflicts again", [&] { s.loadMoreHistory(); }, {"cursor=1"}, {""}, 2, 1,
         true},
        {"the last revisions; the conflicts are complete", [&] { s.loadMoreHistory(); }, {"cursor=2"}, {}, 3, 1,
         false},
        {"both complete: nothing asked", [&] { s.loadMoreHistory(); }, {}, {}, 3, 1, false},
    };
    for (const auto& step : steps) {
      // The other device's competing edit is kept as a conflict once the
      // history is open.
      if (&step == &steps[1]) {
        std::ofstream(rootB / "shared-notes" / "SKILL.md", std::ios::app) << "\nEdited there.\n";
        EXPECT_OK(hostB->call("sync.once", JSONValue::object()));
      }
      cloud->clear_log();
      relay->clear();
      QVERIFY2(act(s, step.action), step.name);
      QVERIFY2(!s.message(), (std::string(step.name) + ": " + s.message().value_or("")).c_str());
      QVERIFY2(listingQueries(*cloud, skillID, "revisions") == step.revisionQueries, step.name);
      QVERIFY2(listingQueries(*cloud, skillID, "conflicts") == step.conflictQueries, step.name);
      QVERIFY2(count("sync.history") == long(step.revisionQueries.size()), step.name);
      QVERIFY2(count("sync.conflicts") == long(step.conflictQueries.size()), step.name);
      QVERIFY2(s.revisions().size() == step.revisions, step.name);
      QVERIFY2(s.conflicts().size() == step.conflicts, step.name);
      QVERIFY2(s.hasMoreHistory() == step.more, step.name);
      QCOMPARE(s.historySkill(), skill);
    }

    QCOMPARE(s.unresolvedConflicts().size(), std::size_t{1});
    const SyncConflict conflict = s.unresolvedConflicts().front();
    auto revision = [&](const std::string& id) {
      auto found = std::ranges::find(s.revisions(), id, &SyncRevision::revisionId);
      return found == s.revisions().end() ? std::optional<SyncRevision>() : std::optional(*found);
    };
    const auto candidate = revision(conflict.candidateRevisionId);
    const auto current = revision(skill->currentRevisionId);
    QVERIFY(candidate && current && candidate != current);

    // Previewing the candidate reads it, then the current revision.
    relay->clear();
    QVERIFY(act(s, [&] { s.previewRevision(*candidate); }));
    QCOMPARE(s.message(), std::optional<std::string>());
    QCOMPARE(s.previewRevision(), candidate);
    QCOMPARE(s.preview()->hash(), candidate->bundleHash);
    QCOMPARE(s.comparison()->hash(), current->bundleHash);
    const long reads = 2 * (1 + long(s.preview()->contents.size()));
    QCOMPARE(count("sync.revision.read"), reads);

    // Decisions are sent only while the revision they keep is shown, and
    // only for an open conflict the history holds.
    SyncConflict unknown = conflict;
    unknown.conflictId = kUnknownID;
    QVERIFY2(sendsNothing([&] { s.keepCurrent(conflict); }), "keeping the current while the candidate is shown");
    QVERIFY2(sendsNothing([&] { s.chooseCandidate(unknown); }), "a conflict the history does not hold");
    // The first revision restored: queued as a new version, the history as
    // it was.
    const auto earliest = revision(std::string(s.revisions().front().revisionId));
    QVERIFY(earliest != current && earliest != candidate);
    QVERIFY(act(s, [&] { s.previewRevision(*earliest); }));
    QCOMPARE(s.previewRevision(), earliest);
    relay->clear();
    QVERIFY(act(s, [&] { s.restorePreview(); }));
    QCOMPARE(count("sync.restore"), 1L);
    QVERIFY2(s.message() == std::optional<std::string>(PersonalSyncSession::restoreQueuedText),
             s.message().value_or("none").c_str());
    QCOMPARE(s.revisions().size(), std::size_t{3});
    QCOMPARE(s.previewRevision(), earliest);

    QVERIFY(act(s, [&] { s.previewRevision(*candidate); }));
    relay->clear();
    QVERIFY(act(s, [&] { s.chooseCandidate(conflict); }));
    QCOMPARE(count("sync.resolve"), 1L);
    QCOMPARE(count("status.snapshot"), 1L);

    // The current revision previewed is loaded twice: as the preview and as
    // what it is compared with.
    relay->clear();
    QVERIFY(act(s, [&] { s.previewRevision(*current); }));
    QCOMPARE(s.previewRevision(), current);
    QCOMPARE(s.preview(), s.comparison());
    QCOMPARE(count("sync.revision.read"), 2 * (1 + long(s.preview()->contents.size())));
    QVERIFY2(sendsNothing([&] { s.chooseCandidate(conflict); }), "taking the candidate while the current is shown");
    relay->clear();
    QVERIFY(act(s, [&] { s.keepCurrent(conflict); }));
    QCOMPARE(count("sync.discard"), 1L);

    // A revision that cannot be read leaves the preview shown before.
    SyncRevision missing = *current;
    missing.revisionId = kUnknownID;
    const auto shown = s.preview();
    QVERIFY(act(s, [&] { s.previewRevision(missing); }));
    QVERIFY(s.message());
    QCOMPARE(s.preview(), shown);
    QCOMPARE(s.previewRevision(), current);

    // A revision of another skill is no preview of this history.
    SyncRevision foreign = *candidate;
    foreign.skillId = kUnknownID;
    QVERIFY2(sendsNothing([&] { s.previewRevision(foreign); }), "another skill's revision");
    QCOMPARE(s.previewRevision(), current);

    // Opening while busy still clears and shows the skill; no page is asked.
    auto released = std::make_shared<bool>(false);
    s.perform([released] { return holdUntil(released); });
    QVERIFY(s.busy());
    relay->clear();
    s.openHistory(*skill);
    QCOMPARE(s.historySkill(), skill);
    QVERIFY(s.revisions().empty() && s.conflicts().empty() && !s.preview() && !s.previewRevision());
    *released = true;
    QTRY_VERIFY_WITH_TIMEOUT(!s.busy(), historyPatience);
    QCOMPARE(count("sync.history"), 0L);

    // Closed: nothing to restore, page or preview.
    s.clearHistory();
    QVERIFY2(sendsNothing([&] { s.restorePreview(); }), "restore after closing");
    QVERIFY2(sendsNothing([&] { s.loadMoreHistory(); }), "paging after closing");
    QVERIFY2(sendsNothing([&] { s.previewRevision(*current); }), "preview after closing");
  }

  // Replies a real host never sends: a page step keeps what read before the
  // first reply that did not, and nothing of that reply.
  void pageRepliesThatDoNotRead() {
    const std::string revision = revisionJSON(kRevision1);
    const std::string conflict = CloudStandIn::conflict_json(kSkill, kConflict, kRevision2);
    struct Case {
      const char* name;
      std::string history, conflicts;  // reply results
      std::size_t revisions, conflictCount;
      std::optional<std::string> revisionCursor;
      Strings methods;
      bool fails;
    };
    const Strings both{"sync.history", "sync.conflicts", "status.snapshot"};
    const Case cases[] = {
        {"a cursor that is no text ends the list", R"({"revisions":[)" + revision + R"(],"nextCursor":5})",
         R"({"conflicts":[)" + conflict + R"(],"nextCursor":false})", 1, 1, std::nullopt, both, false},
        {"no cursor ends the list", R"({"revisions":[)" + revision + "]}", R"({"conflicts":[]})", 1, 0,
         std::nullopt, both, false},
        {"revisions that are no list: nothing kept, conflicts not asked", R"({"revisions":{},"nextCursor":"2"})",
         "{}", 0, 0, std::nullopt, {"sync.history", "status.snapshot"}, true},
        {"a revision that does not read", R"({"revisions":[)" + revision + R"(,{"revisionId":5}]})", "{}", 0, 0,
         std::nullopt, {"sync.history", "status.snapshot"}, true},
        {"conflicts missing: the revisions page stays", R"({"revisions":[)" + revision + R"(],"nextCursor":"1"})",
         R"({"nextCursor":"1"})", 1, 0, "1", both, true},
    };
    for (const Case& c : cases) {
      scripted_host::ScriptedHost host;
      host.results["sync.history"] = json(c.history);
      host.results["sync.conflicts"] = json(c.conflicts);
      QTemporaryDir home;
      auto s = session_tasks::session(host.newClient(), home.path().toStdString());
      QVERIFY2(act(*s, [&] { s->openHistory(cloudSkillAt(kRevision1)); }), c.name);
      QVERIFY2(host.methods() == c.methods, c.name);
      QVERIFY2(s->revisions().size() == c.revisions, c.name);
      QVERIFY2(s->conflicts().size() == c.conflictCount, c.name);
      QVERIFY2(s->revisionCursor() == c.revisionCursor, c.name);
      QVERIFY2(!s->conflictCursor(), c.name);
      QVERIFY2(s->message().has_value() == c.fails, c.name);
      s.reset();
    }
  }

  // A step that was waiting for the host when another skill's history
  // opened keeps nothing of its reply: no list or preview mixes two skills.
  void aReplyForAHistoryReplacedMeanwhileIsDropped() {
    const std::string text = "---\nname: notes\ndescription: First.\n---\nOne\n";
    SyncCloudSkill other = cloudSkillAt(kRevision2);
    other.skillId = kUnknownID;
    const auto revision1 = SyncRevision::read(json(revisionJSON(kRevision1))).value();
    struct Case {
      const char* name;
      std::function<void(PersonalSyncSession&)> start;
      long reads;  // the current files are not read for another skill's history
    };
    const Case cases[] = {
        {"a page step", [](PersonalSyncSession& s) { s.openHistory(cloudSkillAt(kRevision1)); }, 0},
        {"a preview",
         [&](PersonalSyncSession& s) {
           s.setHistorySkill(cloudSkillAt(kRevision1));
           s.previewRevision(revision1);
         },
         2},
    };
    for (const Case& c : cases) {
      scripted_host::ScriptedHost host([&](const std::string& method, const JSONValue& params) -> JSONValue {
        if (method == "status.snapshot") return JSONValue();
        std::this_thread::sleep_for(300ms);
        JSONValue result = JSONValue::object();
        if (method == "sync.history")
          result = json(R"({"revisions":[)" + revisionJSON(kRevision1) + R"(],"nextCursor":"1"})");
        if (method == "sync.conflicts") result = json(R"({"conflicts":[]})");
        if (method == "sync.revision.read") result = params["path"].isNull() ? fileList(text) : wholeWindow(text);
        return JSONValue::object({{"result", result}});
      });
      QTemporaryDir home;
      auto s = session_tasks::session(host.newClient(), home.path().toStdString());
      c.start(*s);
      QVERIFY2(s->busy(), c.name);
      QTest::qWait(100);
      s->openHistory(other);
      QTRY_VERIFY_WITH_TIMEOUT(!s->busy(), historyPatience);
      QVERIFY2(s->historySkill() == other, c.name);
      QVERIFY2(s->revisions().empty() && s->conflicts().empty() && !s->hasMoreHistory(), c.name);
      QVERIFY2(!s->preview() && !s->comparison() && !s->previewRevision(), c.name);
      QVERIFY2(!s->message(), c.name);
      QVERIFY2(std::ranges::count(host.methods(), "sync.revision.read") == c.reads, c.name);
      s.reset();
    }
  }

  // A preview that fails, in either of its two reads, leaves the preview
  // shown before; one that reads sends exactly the revision's ids, and the
  // path and offset of each window.
  void previewReads() {
    const std::string first = "---\nname: notes\ndescription: First.\n---\nOne\n";
    const std::string second = "---\nname: notes\ndescription: Second.\n---\nTwo\n";
    struct Replies {
      JSONValue listing, chunk;
    };
    const Replies good1{fileList(first), wholeWindow(first)}, good2{fileList(second), wholeWindow(second)};
    struct Case {
      const char* name;
      Replies second, current;  // the second revision's reads; the current (first) one's from then on
      bool shown;               // the second revision shows beside the first
    };
    const Case cases[] = {
        {"read whole", good2, good1, true},
        {"a file list that is no list", {json(R"({"files":{}})"), wholeWindow(second)}, good1, false},
        {"a window without content", {fileList(second), json(R"({"complete":true})")}, good1, false},
        {"bytes other than the listed digest", {fileList(second), wholeWindow(first + "!")}, good1, false},
        {"the current revision no longer reads", good2, {json(R"({"files":[{"path":5}]})"), wholeWindow(first)}, false},
    };
    for (const Case& c : cases) {
      std::map<std::string, Replies> replies{{kRevision1, good1}, {kRevision2, c.second}};
      scripted_host::ScriptedHost host([&](const std::string& method, const JSONValue& params) -> JSONValue {
        if (method != "sync.revision.read") return JSONValue();
        const Replies& r = replies.at(params["revisionId"].string().value_or(""));
        return JSONValue::object({{"result", params["path"].isNull() ? r.listing : r.chunk}});
      });
      QTemporaryDir home;
      auto s = session_tasks::session(host.newClient(), home.path().toStdString());
      s->setHistorySkill(cloudSkillAt(kRevision1));
      const auto revision1 = SyncRevision::read(json(revisionJSON(kRevision1))).value();
      const auto revision2 = SyncRevision::read(json(revisionJSON(kRevision2))).value();
      QVERIFY2(act(*s, [&] { s->previewRevision(revision1); }), c.name);
      QVERIFY2(s->preview() && s->preview() == s->comparison() && !s->message(), c.name);
      const auto earlier = s->preview();
      replies[kRevision1] = c.current;
      const std::size_t before = host.requests().size();

      QVERIFY2(act(*s, [&] { s->previewRevision(revision2); }), c.name);
      QVERIFY2(s->message().has_value() != c.shown, (std::string(c.name) + ": " + s->message().value_or("")).c_str());
      QVERIFY2(s->previewRevision() == (c.shown ? revision2 : revision1), c.name);
      QVERIFY2(s->comparison() == earlier, c.name);
      QVERIFY2((s->preview() == earlier) != c.shown, c.name);
      if (c.shown) {
        QVERIFY2(s->preview()->contents == std::vector<std::string>{second}, c.name);
        const auto sent = host.requests();
        const auto read = [&](const char* revision, std::optional<std::int64_t> offset) {
          JSONValue::Object params{{"skillId", JSONValue(kSkill)}, {"revisionId", JSONValue(revision)}};
          if (offset) {
            params["path"] = "SKILL.md";
            params["offset"] = *offset;
          }
          return std::pair<std::string, JSONValue>("sync.revision.read", JSONValue(std::move(params)));
        };
        const std::vector<std::pair<std::string, JSONValue>> expected{read(kRevision2, std::nullopt),
                                                                      read(kRevision2, 0),
                                                                      read(kRevision1, std::nullopt),
                                                                      read(kRevision1, 0)};
        std::vector<std::pair<std::string, JSONValue>> reads;
        for (std::size_t i = before; i < sent.size(); ++i)
          if (sent[i].first == "sync.revision.read") reads.push_back(sent[i]);
        QVERIFY2(reads == expected, c.name);
      }
      s.reset();
    }
  }
};

RUROZ_TEST(SessionHistoryTest)
#include "session_history_test.moc"
#undef EXPECT_OK

// The sync verbs and the conflicts listing: the requests they send (and
// the ones they refuse to send) and the texts built from the host's
// replies, over a socket pair whose replies are queued in advance.
#include <gtest/gtest.h>

#include <functional>

#include "host_harness.h"
#include "zevaved_cli/everyday.h"
#include "zevaved_cli/host.h"

namespace zevaved_cli {
namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;

class SyncCommands : public host_harness::QueuedReplies {
 protected:
  // The command's text, or its error's text.
  std::string run(const std::vector<std::string>& words, const Options& options = {}) {
    auto out = host::sync_command(client, words, options);
    if (!out) return "error " + out.error().text();
    last_json = out->json;
    return out->text;
  }

  json::Value last_json;
};

// "method params" with the params as the host receives them (members in
// byte order), so that tables can name them in the order of the command.
std::string sent(const std::string& request) {
  const auto space = request.find(' ');
  return request.substr(0, space) + " " + json::write_canonical(*json::parse(request.substr(space + 1)));
}

Options with(std::optional<std::string> into, std::optional<std::string> name,
             std::optional<std::string> display_name = std::nullopt,
             std::optional<std::string> description = std::nullopt) {
  Options o;
  o.into = std::move(into);
  o.name = std::move(name);
  o.display_name = std::move(display_name);
  o.description = std::move(description);
  return o;
}

TEST_F(SyncCommands, EachVerbSendsItsParamsOrNothing) {
  const std::string cwd = fs::current_path().string();
  const char* review = R"({"kind":"enroll","description":"Upload it.","reviewToken":"T"})";
  struct Case {
    std::vector<std::string> words;
    Options options;
    std::string reply;         // empty: no reply is queued
    std::string request;       // empty: nothing may be sent
    std::string text;
  };
  const Case cases[] = {
      {{"sync", "pause"}, {}, "{}", "sync.pause {}", "Sync paused.\n"},
      {{"sync", "resume"}, {}, "{}", "sync.resume {}", "Sync resumed.\n"},
      {{"sync", "stop", "abc"}, {}, "{}", R"(sync.stop {"skillId":"abc"})",
       "Stopped syncing this skill on this device; files and the cloud copy stay.\n"},
      {{"sync", "delete", "abc"}, {}, "{}", R"(sync.delete {"skillId":"abc"})",
       "Queued: delete from your cloud library (restorable for 30 days; local files are kept).\n"},
      {{"sync", "retain", "op"}, {}, "{}", R"(sync.retain {"operationId":"op"})",
       "Kept without retrying; its bytes stay available for keep-both.\n"},
      {{"sync", "reconcile", "op"}, {}, "{}", R"(sync.reconcile {"operationId":"op"})",
       "Reconciled from the accepted revision.\n"},
      {{"sync", "approve-location", "abc"}, {}, "{}", R"(sync.approveBinding {"skillId":"abc"})",
       "Approved the skill's current folder.\n"},
      {{"sync", "resolve", "abc", "k1"}, {}, "{}", R"(sync.resolve {"skillId":"abc","conflictId":"k1"})",
       "Queued: keep the conflicting version as the new revision.\n"},
      {{"sync", "restore", "abc", "r1"}, {}, "{}", R"(sync.restore {"skillId":"abc","revisionId":"r1"})",
       "Queued: restore that revision as a new revision.\n"},
      {{"sync", "discard", "abc", "k1"}, {}, "{}", R"(sync.discard {"skillId":"abc","conflictId":"k1"})",
       "Queued: discard that cloud conflict.\n"},
      {{"sync", "rename", "abc"}, with(std::nullopt, std::nullopt, "Memo", "Keeps memos"), "{}",
       R"(sync.rename {"skillId":"abc","displayName":"Memo","description":"Keeps memos"})",
       "Queued: rename (local folder and files are unchanged).\n"},
      {{"sync", "rename", "abc"}, with(std::nullopt, std::nullopt, "Memo"), "{}",
       R"(sync.rename {"skillId":"abc","displayName":"Memo"})",
       "Queued: rename (local folder and files are unchanged).\n"},
      {{"sync", "rename", "abc"}, {}, "", "", "error invalid input: --display-name is required"},
      {{"sync", "install", "abc"}, with("/skills", std::nullopt), "", "", "error invalid input: --name <folder> is required"},
      {{"sync", "install", "abc"}, {}, "", "", "error invalid input: --into <root> is required"},
      {{"sync", "keep-both", "op"}, with(std::nullopt, "f"), "", "", "error invalid input: --into <root> is required"},
      {{"sync", "enroll", "skills", "notes"}, {}, review,
       R"(review.enroll {"root":")" + cwd + R"(/skills","name":"notes"})",
       "Upload it.\nApply exactly this with: zevaved apply T\n"},
      {{"sync", "enroll", "/r", "notes"}, with(std::nullopt, std::nullopt, "Notes", "Takes notes"), review,
       R"(review.enroll {"root":"/r","name":"notes","displayName":"Notes","description":"Takes notes"})",
       "Upload it.\nApply exactly this with: zevaved apply T\n"},
      // The reviews other builds serve: the request goes out as it is, and
      // the host's refusal comes back as the command's error.
      {{"sync", "install", "abc"}, with("skills", "notes"),
       R"(!{"code":"unsupported","message":"review.install is not available yet"})",
       R"(review.install {"skillId":"abc","root":")" + cwd + R"(/skills","name":"notes"})",
       "error unsupported: review.install is not available yet"},
      {{"sync", "keep-both", "op"}, with("/r", "f", "Copy"),
       R"(!{"code":"unsupported","message":"review.recoveryCopy is not available yet"})",
       R"(review.recoveryCopy {"operationId":"op","root":"/r","name":"f","displayName":"Copy"})",
       "error unsupported: review.recoveryCopy is not available yet"},
      {{"sync", "recover-device"}, {},
       R"({"kind":"deviceRecovery","previousDevice":"d1","newDevice":"d2","preservedOperations":2,"localSkills":1,)"
       R"("reviewToken":"D"})",
       "review.deviceRecovery {}",
       "Adopt the state of earlier device d1 for this device d2: 2 preserved operation(s) are kept without being "
       "resent, and 1 local skill(s) need a fresh review each.\nApply exactly this with: zevaved apply D\n"},
      // Ids travel into paths: one holding "/" goes nowhere.
      {{"sync", "stop", "a/b"}, {}, "", "", "error invalid input: invalid skill id"},
      {{"sync", "resolve", "abc", "../k"}, {}, "", "", "error invalid input: invalid conflict id"},
      {{"sync", "restore", "a/", "r1"}, {}, "", "", "error invalid input: invalid skill id"},
      {{"sync", "retain", "/op"}, {}, "", "", "error invalid input: invalid operation id"},
      {{"sync", "history", "x/y"}, {}, "", "", "error invalid input: invalid skill id"},
      {{"sync", "install", "x/y"}, with("/r", "f"), "", "", "error invalid input: invalid skill id"},
  };
  for (const auto& c : cases) {
    SetUp();
    std::string shown;
    for (const auto& w : c.words) shown += w + " ";
    SCOPED_TRACE(shown);
    if (!c.reply.empty()) replies({c.reply});
    EXPECT_EQ(run(c.words, c.options), c.text);
    EXPECT_EQ(requests(), c.request.empty() ? std::vector<std::string>{} : std::vector<std::string>{sent(c.request)});
  }
}

TEST_F(SyncCommands, ListingsPrintTheirLinesAndKeepTheResult) {
  struct Case {
    std::vector<std::string> words;
    std::string reply;
    std::string text;
  };
  const Case cases[] = {
      {{"sync", "history", "abc"},
       R"({"revisions":[{"revisionId":"r1","state":"accepted","createdAt":"2026-01-02","bundleHash":"h1"},)"
       R"({"revisionId":"r2","state":"conflict","createdAt":"t","bundleHash":5}],"nextCursor":"n"})",
       "r1 accepted  2026-01-02 h1\nr2 conflict  t \n"},
      {{"sync", "history", "abc"}, R"({"revisions":[],"nextCursor":null})", ""},
      {{"sync", "history", "abc"}, R"({"revisions":7})", ""},
      {{"sync", "conflicts", "abc"},
       R"({"conflicts":[{"conflictId":"k1","status":"open","candidateRevisionId":"r2","retainUntil":"u"}],)"
       R"("nextCursor":"more"})",
       "k1 open       candidate r2 retained until u\n"},
      {{"sync", "conflicts", "abc"}, R"({"conflicts":[]})", "No conflicts.\n"},
  };
  for (const auto& c : cases) {
    SetUp();
    replies({c.reply});
    EXPECT_EQ(run(c.words), c.text) << c.reply;
    EXPECT_EQ(json::write_canonical(last_json), json::write_canonical(*json::parse(c.reply)));
    // One page only: no cursor goes back.
    EXPECT_EQ(requests().size(), 1u);
  }

  SetUp();
  replies({R"({"sync":{"paused":false}})"});
  EXPECT_TRUE(run({"sync", "once"}).starts_with("Sync cycle complete.\n"));
  EXPECT_EQ(requests(), std::vector<std::string>{"sync.once {}"});
}

TEST_F(SyncCommands, SnapshotReadersGatherEveryPageIntoOneSnapshot) {
  // Three pages of skills; the queue is on the first page only.
  const std::string first =
      R"({"next":"s1","running":false,"sync":{"cloud":[{"skillId":"s1"}],"pending":[{"operationId":"op"}],)"
      R"("skills":[{"skillId":"s1"}]}})";
  const std::string second =
      R"({"next":"s2","running":false,"sync":{"cloud":[{"skillId":"s2"}],"pending":[],"skills":[{"skillId":"s2"}]}})";
  const std::string last =
      R"({"next":null,"running":false,"sync":{"cloud":[],"pending":[],"skills":[{"skillId":"s3"}]}})";
  const std::string whole =
      R"({"running":false,"sync":{"cloud":[{"skillId":"s1"},{"skillId":"s2"}],"pending":[{"operationId":"op"}],)"
      R"("skills":[{"skillId":"s1"},{"skillId":"s2"},{"skillId":"s3"}]}})";
  const std::vector<std::string> later{R"(status.snapshot {"after":"s1"})", R"(status.snapshot {"after":"s2"})"};
  struct Case {
    std::string what;
    std::function<std::expected<json::Value, zevaved_core::Error>()> read;
    std::string first_request;
  };
  const Case cases[] = {
      {"the snapshot", [&] { return host::status_snapshot(client); }, "status.snapshot {}"},
      {"a sync cycle's",
       [&]() -> std::expected<json::Value, zevaved_core::Error> {
         auto out = host::sync_command(client, {"sync", "once"}, {});
         if (!out) return std::unexpected(out.error());
         EXPECT_TRUE(out->text.starts_with("Sync cycle complete.\n")) << out->text;
         return out->json;
       },
       "sync.once {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    replies({first, second, last});
    auto got = c.read();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(json::write_canonical(*got), json::write_canonical(*json::parse(whole)));
    std::vector<std::string> expected{c.first_request};
    expected.insert(expected.end(), later.begin(), later.end());
    EXPECT_EQ(requests(), expected);
  }

  // A page that adds nothing ends the reading, whatever its `next` says.
  SetUp();
  replies({first, R"({"next":"s1","sync":{"cloud":[],"skills":[]}})"});
  auto stuck = host::status_snapshot(client);
  ASSERT_TRUE(stuck);
  EXPECT_EQ(requests().size(), 2u);
}

// Later pages are asked for before the ones before them are read: however
// many there are, they are added in their order, and a later page's error is
// the reader's.
TEST_F(SyncCommands, ManyPagesAreAddedInTheirOrderAndAnErrorOnALaterPageEndsTheReading) {
  const auto page = [](int n, const std::string& next) {
    return R"({"next":)" + next + R"(,"sync":{"cloud":[],"skills":[{"skillId":"s)" + std::to_string(n) + R"("}]}})";
  };
  const auto id = [](int n) { return "\"s" + std::to_string(n) + "\""; };
  std::vector<std::string> pages;
  std::string whole = R"({"sync":{"cloud":[],"skills":[)";
  std::vector<std::string> sent{"status.snapshot {}"};
  for (int n = 0; n < 10; ++n) {
    pages.push_back(page(n, n == 9 ? "null" : id(n)));
    whole += (n ? "," : "") + std::string(R"({"skillId":"s)") + std::to_string(n) + R"("})";
    if (n) sent.push_back(R"(status.snapshot {"after":)" + id(n - 1) + "}");
  }
  whole += "]}}";
  for (const auto& p : pages) replies({p});
  auto got = host::status_snapshot(client);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(json::write_canonical(*got), json::write_canonical(*json::parse(whole)));
  EXPECT_EQ(requests(), sent);

  SetUp();
  replies({pages[0], pages[1], R"(!{"code":"busy","message":"the engine is busy"})"});
  auto failed = host::status_snapshot(client);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "busy: the engine is busy");
  EXPECT_EQ(requests().size(), 3u);
}

TEST_F(SyncCommands, TheConflictsOfEverySkillAreGatheredPageByPage) {
  const std::string snapshot =
      R"({"sync":{"skills":[{"skillId":"s1"},{"skillId":7},"x",{"skillId":"s2"}],)"
      R"("cloud":[{"skillId":"s1","displayName":"Old"},{"skillId":"s2"},{"skillId":"s1","displayName":"Notes"}]}})";
  const std::string k1 = R"({"conflictId":"k1","status":"open","retainUntil":"u1"})";
  const std::string k2 = R"({"conflictId":"k2","status":"superseded-long","retainUntil":"u2"})";
  const std::string busy = R"(!{"code":"busy","message":"the engine is busy"})";
  const auto page = [](const std::string& item, const std::string& next) {
    return R"({"conflicts":[)" + item + R"(],"nextCursor":)" + next + "}";
  };
  struct Case {
    const char* what;
    std::string snapshot;
    std::vector<std::string> pages;
    std::vector<std::string> sent;  // the conflicts requests
    std::string text;
    std::string json;
  };
  const std::string keep = "Keep a version with: zevaved sync resolve <skill-id> <conflict-id>\n";
  const Case cases[] = {
      {"no synced skills", R"({"sync":{}})", {}, {}, "No conflicts.\n", R"({"skills":[],"unread":[]})"},
      {"two pages, then a skill without a name",
       snapshot,
       {page(k1, R"("c1")"), page("", "null"), page(k2, R"("")")},
       {R"({"skillId":"s1"})", R"({"skillId":"s1","cursor":"c1"})", R"({"skillId":"s2"})"},
       "Notes (s1)\n  k1 open       kept until u1\nskill (s2)\n  k2 superseded-long kept until u2\n" + keep,
       R"({"skills":[{"skillId":"s1","conflicts":[)" + k1 + R"(]},{"skillId":"s2","conflicts":[)" + k2 +
           R"(]}],"unread":[]})"},
      {"a cursor sent before ends the paging",
       R"({"sync":{"skills":[{"skillId":"s1"}]}})",
       {page(k1, R"("c1")"), page("", R"("c2")"), page(k2, R"("c1")")},
       {R"({"skillId":"s1"})", R"({"skillId":"s1","cursor":"c1"})", R"({"skillId":"s1","cursor":"c2"})"},
       "skill (s1)\n  k1 open       kept until u1\n  k2 superseded-long kept until u2\n" + keep,
       R"({"skills":[{"skillId":"s1","conflicts":[)" + k1 + "," + k2 + R"(]}],"unread":[]})"},
      {"the cursor just sent ends the paging",
       R"({"sync":{"skills":[{"skillId":"s1"}]}})",
       {page(k1, R"("c1")"), page(k2, R"("c1")")},
       {R"({"skillId":"s1"})", R"({"skillId":"s1","cursor":"c1"})"},
       "skill (s1)\n  k1 open       kept until u1\n  k2 superseded-long kept until u2\n" + keep,
       R"({"skills":[{"skillId":"s1","conflicts":[)" + k1 + "," + k2 + R"(]}],"unread":[]})"},
      {"a failing second page drops the first",
       snapshot,
       {page(k1, R"("c1")"), busy, page("", "null")},
       {R"({"skillId":"s1"})", R"({"skillId":"s1","cursor":"c1"})", R"({"skillId":"s2"})"},
       "No conflicts in the skills that could be read.\nNote: Could not read the conflicts of Notes (s1): busy: the "
       "engine is busy\n",
       R"({"skills":[],"unread":["Could not read the conflicts of Notes (s1): busy: the engine is busy"]})"},
      {"one skill unread, another with conflicts",
       snapshot,
       {busy, page(k2, "null")},
       {R"({"skillId":"s1"})", R"({"skillId":"s2"})"},
       "skill (s2)\n  k2 superseded-long kept until u2\n" + keep +
           "Note: Could not read the conflicts of Notes (s1): busy: the engine is busy\n",
       R"({"skills":[{"skillId":"s2","conflicts":[)" + k2 +
           R"(]}],"unread":["Could not read the conflicts of Notes (s1): busy: the engine is busy"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    replies({c.snapshot});
    for (const auto& p : c.pages) replies({p});
    auto out = everyday::list_conflicts(client);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->text, c.text);
    EXPECT_EQ(json::write_canonical(out->json), json::write_canonical(*json::parse(c.json)));
    std::vector<std::string> expected{"status.snapshot {}"};
    for (const auto& s : c.sent) expected.push_back(sent("sync.conflicts " + s));
    EXPECT_EQ(requests(), expected);
  }

  // A name is the user's own text: a terminal escape in it is shown, not
  // sent to the terminal.
  SetUp();
  replies({R"({"sync":{"skills":[{"skillId":"s1"}],"cloud":[{"skillId":"s1","displayName":"Bad\u001b[2J"}]}})",
           page(k1, "null")});
  auto escaped = everyday::list_conflicts(client);
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->text.find('\x1b'), std::string::npos) << escaped->text;
  EXPECT_TRUE(escaped->text.starts_with("Bad")) << escaped->text;

  SetUp();
  replies({"!"});
  auto failed = everyday::list_conflicts(client);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "internal error: down (internal)");
}

}  // namespace
}  // namespace zevaved_cli

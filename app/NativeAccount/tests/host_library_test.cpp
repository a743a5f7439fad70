// The library facade against a scripted host: the exact params of every
// operation, the tolerant reading of replies, the listing's mapping tables,
// the import check, the setup texts and the blocking wait.
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "account_helpers.h"
#include "qtest_main.h"
#include "ruroz_native_account/host_library.h"
#include "scripted_host.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_testsupport/helpers.h"

using ruroz::AccountFailure;
using ruroz::Availability;
using ruroz::EngineError;
using ruroz::EngineResult;
using ruroz::HostLibrary;
using ruroz::JSONValue;
using ruroz::TrackedSource;
using scripted_host::ScriptedHost;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using account_helpers::json;
using account_helpers::seconds;
using account_helpers::written;

namespace {

JSONValue reviewReply(std::string kind, JSONValue::Object extra = {}) {
  JSONValue::Object r{{"kind", kind}, {"reviewToken", "tok-1"}, {"expiresAt", 2000000000}};
  for (auto& [k, v] : extra) r[k] = v;
  return JSONValue(std::move(r));
}

}  // namespace

class HostLibraryTest : public QObject {
  Q_OBJECT

 private slots:
  void paramsOfEveryOperation() {
    ScriptedHost host;
    host.results["review.setupRepair"] = reviewReply("setupRepair");
    HostLibrary library(host.client());
    const HostLibrary::Record bare{.id = "s1"};
    const HostLibrary::Record known{.id = "s2", .revision = "r2", .fingerprint = "f2", .cloudSkillID = "c2"};
    const fs::path project = "/work/proj";
    // A copy listed with a project names it in every call that addresses it.
    HostLibrary::Record placed = known;
    placed.project = project;
    ruroz::HostReview review;
    review.token = "tok-9";
    struct Case {
      std::function<bool()> run;
      const char* method;
      const char* params;
    };
    const Case cases[] = {
        {[&] { return library.read(bare).has_value(); }, "library.read", R"({"id":"s1"})"},
        {[&] { return library.save(bare, "T").has_value(); }, "library.save",
         R"({"expectedRevision":null,"id":"s1","text":"T"})"},
        {[&] { return library.save(known, "T").has_value(); }, "library.save",
         R"({"expectedRevision":"r2","id":"s2","text":"T"})"},
        {[&] { return library.saveFile(bare, "a/b.txt", "x", std::nullopt).has_value(); }, "library.saveFile",
         R"({"expectedRevision":null,"id":"s1","path":"a/b.txt","text":"x"})"},
        {[&] { return library.saveFile(bare, "b", "x", "d1").has_value(); }, "library.saveFile",
         R"({"expectedRevision":"d1","id":"s1","path":"b","text":"x"})"},
        {[&] { return library.setAgents(bare, false, false, std::nullopt).has_value(); }, "library.agents.set",
         R"({"agents":[],"id":"s1","scope":"user"})"},
        {[&] { return library.setAgents(known, true, true, project).has_value(); }, "library.agents.set",
         R"({"agents":["claude","codex"],"expectedFingerprint":"f2","id":"s2","project":"/work/proj","scope":"project"})"},
        {[&] { return library.rename(bare, "new").has_value(); }, "library.rename", R"({"id":"s1","name":"new"})"},
        {[&] { return library.read(placed).has_value(); }, "library.read", R"({"id":"s2","project":"/work/proj"})"},
        {[&] { return library.save(placed, "T").has_value(); }, "library.save",
         R"({"expectedRevision":"r2","id":"s2","project":"/work/proj","text":"T"})"},
        {[&] { return library.rename(placed, "new").has_value(); }, "library.rename",
         R"({"id":"s2","name":"new","project":"/work/proj"})"},
        {[&] { return library.remove(bare).has_value(); }, "library.remove", R"({"id":"s1"})"},
        {[&] { return library.remove(known).has_value(); }, "sync.removeLocal", R"({"skillId":"c2"})"},
        {[&] { return library.removed().has_value(); }, "library.removed", "{}"},
        {[&] { return library.restore("rm1").has_value(); }, "library.restore", R"({"removedId":"rm1"})"},
        {[&] { return library.create("n", "d", false, true, std::nullopt).has_value(); }, "library.create",
         R"({"agents":["codex"],"description":"d","name":"n"})"},
        {[&] { return library.create("n", "d", true, false, project).has_value(); }, "library.create",
         R"({"agents":["claude"],"description":"d","name":"n","project":"/work/proj","scope":"project"})"},
        {[&] { return library.duplicate(bare, "copy", false, false).has_value(); }, "library.duplicate",
         R"({"agents":[],"id":"s1","name":"copy"})"},
        {[&] { return library.duplicate(placed, "copy", true, false).has_value(); }, "library.duplicate",
         R"({"agents":["claude"],"id":"s2","name":"copy","project":"/work/proj"})"},
        {[&] { return library.revisions(bare).has_value(); }, "library.revisions", R"({"id":"s1"})"},
        {[&] { return library.revisionText(bare, "v1").has_value(); }, "library.revision.read",
         R"({"id":"s1","revisionId":"v1"})"},
        {[&] { return library.apply(review).has_value(); }, "operation.apply", R"({"reviewToken":"tok-9"})"},
        {[&] { return library.list(std::nullopt, {}).has_value(); }, "library.list", "{}"},
        {[&] { return library.list(project, {}).has_value(); }, "library.list", R"({"project":"/work/proj"})"},
        {[&] { return library.setupHealth().has_value(); }, "library.setupHealth", "{}"},
        {[&] { return library.reviewSetupRepair({"b", "a"}).has_value(); }, "review.setupRepair",
         R"({"findings":["b","a"]})"},
        {[&] { return library.move(bare, std::nullopt, "").has_value(); }, "library.move", R"({"id":"s1","scope":"user"})"},
        {[&] { return library.move(bare, project, "There").has_value(); }, "library.move",
         R"({"id":"s1","name":"There","project":"/work/proj","scope":"project"})"},
        {[&] { return library.discovery().has_value(); }, "library.discovery", "{}"},
    };
    for (const auto& c : cases) {
      const auto before = host.requests().size();
      QVERIFY2(c.run(), c.method);
      const auto requests = host.requests();
      QCOMPARE(requests.size(), before + 1);
      QCOMPARE(requests.back().first, std::string(c.method));
      QCOMPARE(written(requests.back().second), std::string(c.params));
    }
  }

  // Replies missing members take their defaults; folders stay absent.
  void tolerantReplies() {
    ScriptedHost host;
    host.results["library.removed"] = json(R"({"items":[{"removedId":"a","name":"A","removedAt":90,"folder":"/x/a"},
        {"name":"no id"},{"removedId":"b"},7]})");
    host.results["library.revisions"] =
        json(R"({"revisions":[{"revisionId":"v1","savedAt":90},{"savedAt":1},{"revisionId":"v2"}]})");
    host.results["library.read"] = json(R"({"text":"body"})");
    host.results["library.restore"] = json(R"({"folder":"/x/a"})");
    HostLibrary library(host.client());
    const HostLibrary::Record r{.id = "s"};

    auto removed = library.removed();
    QVERIFY(removed);
    QCOMPARE(removed->size(), std::size_t{2});
    QVERIFY(((*removed)[0] == HostLibrary::Removed{"a", "A", seconds(90), fs::path("/x/a")}));
    QVERIFY(((*removed)[1] == HostLibrary::Removed{"b", "", seconds(0), std::nullopt}));
    auto revisions = library.revisions(r);
    QVERIFY(revisions);
    QCOMPARE(revisions->size(), std::size_t{2});
    QVERIFY(((*revisions)[0] == HostLibrary::RevisionEntry{"v1", ruroz::Date{std::chrono::milliseconds(90)}}));
    QVERIFY(((*revisions)[1] == HostLibrary::RevisionEntry{"v2", seconds(0)}));
    QVERIFY((library.read(r) == EngineResult<HostLibrary::Text>(HostLibrary::Text{"body", ""})));
    QCOMPARE(library.save(r, "x"), EngineResult<std::string>(""));
    QCOMPARE(library.restore("a"), EngineResult<std::optional<fs::path>>(fs::path("/x/a")));
    QCOMPARE(library.rename(r, "n"), EngineResult<std::optional<fs::path>>(std::nullopt));
    QCOMPARE(library.apply(ruroz::HostReview{}), EngineResult<std::optional<fs::path>>(std::nullopt));
    QCOMPARE(library.revisionText(r, "v"), EngineResult<std::string>(""));

    ScriptedHost notArrays;
    notArrays.results["library.removed"] = json(R"({"items":{}})");
    notArrays.results["library.revisions"] = json(R"({"revisions":"x"})");
    HostLibrary other(notArrays.client());
    QVERIFY(other.removed()->empty());
    QVERIFY(other.revisions(r)->empty());
    // Except the listing: read as empty, it would take every skill away.
    notArrays.results["library.list"] = json(R"({"skills":"x"})");
    QCOMPARE(other.list(std::nullopt, {}).error().code(), std::string("protocol_violation"));
    notArrays.results["library.list"] = json("[]");
    QCOMPARE(other.list(std::nullopt, {}).error().code(), std::string("protocol_violation"));

    // The host's error passes unchanged.
    ScriptedHost refusing([](const std::string&, const JSONValue&) {
      return scripted_host::errorReply("review_stale", "this skill changed on disk; refresh and try again");
    });
    auto refused = HostLibrary(refusing.client()).setAgents(r, true, false, std::nullopt);
    QCOMPARE(refused.error().code(), std::string("review_stale"));
    QCOMPARE(refused.error().message(), std::string("this skill changed on disk; refresh and try again"));

    const HostLibrary::Record saved = HostLibrary::Record{.id = "s", .revision = "r1", .managed = "plugin"}.saved("r2");
    QVERIFY((saved == HostLibrary::Record{.id = "s", .revision = "r2", .managed = "plugin"}));
    QCOMPARE(HostLibrary::digest(""), std::string("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  }

  void listingMapsEntries() {
    ScriptedHost host;
    host.results["library.list"] = json(R"({
      "skills":[
        {"id":"a","skillFile":"/l/a/SKILL.md","modified":1500,"localId":"L1","name":"A","summary":"does a",
         "agents":["codex","claude","gemini",3],"browsingSources":["Shared","Claude"],"managed":"plugin",
         "locations":["/l/a","/c/a"],"availability":"enabledPlugin","statusDetail":"ok","scopes":[],
         "fingerprint":"fp","cloudSkillId":"c1","source":{"kind":"github","repository":"o/r","folder":"f","ref":"main"}},
        {"id":"b","skillFile":"/l/b/SKILL.md","availability":"Available"},
        {"id":"c"},
        {"skillFile":"/l/d/SKILL.md"},
        {"id":"e","skillFile":"/l/b/SKILL.md","scopes":["Project"]}],
      "warnings":["w",1],"projects":["/p"]})");
    host.results["library.read"] = json(R"({"text":"T","revision":"R"})");
    HostLibrary library(host.client());
    auto listing = library.list(std::nullopt, {});
    QVERIFY(listing);
    QCOMPARE(listing->skills.size(), std::size_t{3});
    const auto& a = listing->skills[0];
    QCOMPARE(a.file, fs::path("/l/a/SKILL.md"));
    QCOMPARE(a.stableID, std::optional<std::string>("L1"));
    QCOMPARE(a.body, std::string("T"));
    QCOMPARE(a.agents, (std::set<std::string>{"Claude", "Codex"}));
    QCOMPARE(a.sources, (std::set<std::string>{"Claude", "Shared"}));
    QVERIFY(a.managed);
    QCOMPARE(a.locations, (std::set<fs::path>{"/l/a", "/c/a"}));
    QCOMPARE(a.availability, Availability::enabledPlugin);
    QCOMPARE(a.scopes, std::set<std::string>{});
    QCOMPARE(a.modified, ruroz::Date{std::chrono::milliseconds(1500)});
    const auto& b = listing->skills[1];
    QVERIFY(!b.managed);
    QCOMPARE(b.availability, Availability::unknown);
    QCOMPARE(b.scopes, std::set<std::string>{"User"});
    QCOMPARE(b.modified, ruroz::Date{});
    QCOMPARE(listing->records.size(), std::size_t{2});
    const auto& ra = listing->records.at("/l/a/SKILL.md");
    QVERIFY((ra == HostLibrary::Record{"a", "R", "fp", "c1", "plugin",
                                       TrackedSource{.source = "o/r", .repository = "o/r", .folder = "f", .ref = "main"},
                                       "github"}));
    // A later entry with the same file replaces the record; both skills stay.
    QCOMPARE(listing->records.at("/l/b/SKILL.md").id, std::string("e"));
    QCOMPARE(listing->records.at("/l/b/SKILL.md").managed, std::string("none"));
    QCOMPARE(listing->warnings, std::vector<std::string>{"w"});
    QCOMPARE(listing->projects, std::vector<std::string>{"/p"});
  }

  void trackedSources() {
    struct Case {
      const char* name;
      const char* source;
      std::optional<TrackedSource> expected;
      std::optional<std::string> kind;
    };
    const Case cases[] = {
        {"github presents its repository", R"({"kind":"github","repository":"o/r","folder":"f","ref":"v1"})",
         TrackedSource{.source = "o/r", .repository = "o/r", .folder = "f", .ref = "v1"}, "github"},
        {"github origin of a copy",
         R"({"kind":"copy","personalCopy":"yes","folder":"x","of":{"kind":"github","repository":"o/s","folder":"g","ref":"r"}})",
         TrackedSource{.source = "o/s", .personalCopy = "yes", .repository = "o/s", .folder = "g", .ref = "r"}, "github"},
        {"no repository, no folder or ref", R"({"kind":"copy","folder":"x","ref":"y"})", TrackedSource{.source = ""},
         "copy"},
        {"hosted", R"({"kind":"hosted","repository":"o/r","publisher":"p","publisherProfile":"pp"})",
         TrackedSource{.source = "Zevaved public skill", .repository = "o/r", .publisher = "p", .publisherProfile = "pp"},
         "hosted"},
        {"folder: absolute folder when source is relative", R"({"kind":"folder","source":"rel","folder":"/abs"})",
         TrackedSource{.source = "/abs"}, "folder"},
        {"folder: source first", R"({"kind":"folder","source":"/src","folder":"/abs"})", TrackedSource{.source = "/src"},
         "folder"},
        {"folder: neither absolute", R"({"kind":"folder","source":"rel","folder":"also"})", std::nullopt, "folder"},
        {"plugin", R"({"kind":"copy","of":{"kind":"plugin","agent":"codex","selector":"h@m","folder":"hf"}})",
         TrackedSource{.source = "", .pluginAgent = "codex", .pluginSelector = "h@m", .pluginFolder = "hf"}, "plugin"},
        {"group", R"({"kind":"group","groupId":"g1","skillId":"k1"})",
         TrackedSource{.source = "", .groupId = "g1", .skillId = "k1"}, "group"},
        {"group ids only for groups", R"({"kind":"github","groupId":"g1","skillId":"k1"})", TrackedSource{.source = ""},
         "github"},
        {"no kind", R"({"repository":"o/r"})", std::nullopt, std::nullopt},
        {"no kind, kind of origin", R"({"of":{"kind":"plugin"}})", std::nullopt, "plugin"},
    };
    for (const auto& c : cases) {
      const JSONValue source = json(c.source);
      QVERIFY2(HostLibrary::trackedSource(source) == c.expected, c.name);
      QVERIFY2(HostLibrary::sourceKind(source) == c.kind, c.name);
    }
  }

  // A full `known` costs one library.list; a changed time or a missing
  // revision costs a read, all of them in one request; a refused read lists
  // the skill empty, with the refusal.
  void listingReadsOnlyWhatChanged() {
    ScriptedHost host([](const std::string& method, const JSONValue&) {
      if (method == "library.list")
        return json(R"({"result":{"skills":[{"id":"a","skillFile":"/a/SKILL.md","modified":1000},
            {"id":"b","skillFile":"/b/SKILL.md","modified":2000},{"id":"c","skillFile":"/c/SKILL.md","modified":3000}]}})");
      return json(R"({"result":{"skills":[{"id":"b","text":"fresh","revision":"new"},
          {"id":"c","error":{"code":"not_found","message":"gone"}}]}})");
    });
    HostLibrary library(host.client());
    using K = HostLibrary::Known;
    const std::map<std::string, K> known{{"/a/SKILL.md", K{ruroz::Date{1000ms}, "held a", "ra"}},
                                         {"/b/SKILL.md", K{ruroz::Date{1999ms}, "held b", "rb"}},
                                         {"/c/SKILL.md", K{ruroz::Date{3000ms}, "held c", std::nullopt}}};
    auto listing = library.list(std::nullopt, known);
    QVERIFY(listing);
    QCOMPARE(host.methods(), (std::vector<std::string>{"library.list", "library.read"}));
    QCOMPARE(written(host.requests().back().second), std::string(R"({"ids":["b","c"]})"));
    QCOMPARE(listing->skills[0].body, std::string("held a"));
    QCOMPARE(listing->records.at("/a/SKILL.md").revision, std::optional<std::string>("ra"));
    QVERIFY(!listing->records.at("/a/SKILL.md").readError);
    QCOMPARE(listing->skills[1].body, std::string("fresh"));
    QCOMPARE(listing->records.at("/b/SKILL.md").revision, std::optional<std::string>("new"));
    QCOMPARE(listing->skills[2].body, std::string());
    QCOMPARE(listing->records.at("/c/SKILL.md").revision, std::nullopt);
    QCOMPARE(listing->records.at("/c/SKILL.md").readError->code(), std::string("not_found"));
    QVERIFY(listing->unread.empty());
  }

  // A listing of thousands is mapped and gathered in parts: the skills keep
  // the listing's order, entries without an id or file are left out, only
  // texts not held are read (in order), and a file listed twice keeps its
  // later record.
  void largeListingKeepsItsOrder() {
    constexpr int kEntries = 2600;
    auto fileOf = [](int i) { return "/s/" + std::to_string(i == 2500 ? 10 : i) + "/SKILL.md"; };
    ScriptedHost host([&](const std::string& method, const JSONValue& params) {
      if (method == "library.list") {
        JSONValue::Array skills;
        for (int i = 0; i < kEntries; ++i) {
          JSONValue::Object entry{{"skillFile", fileOf(i)}, {"modified", 1000}, {"name", "n" + std::to_string(i)},
                                  {"fingerprint", "f" + std::to_string(i)}};
          if (i % 700 != 699) entry.emplace("id", "id" + std::to_string(i));
          skills.emplace_back(std::move(entry));
        }
        return JSONValue::object({{"result", JSONValue::object({{"skills", JSONValue(std::move(skills))}})}});
      }
      JSONValue::Array texts;
      for (const auto& id : *params["ids"].asArray())
        texts.push_back(JSONValue::object({{"id", id}, {"text", "text of " + *id.string()}, {"revision", "r"}}));
      return JSONValue::object({{"result", JSONValue::object({{"skills", JSONValue(std::move(texts))}})}});
    });
    using K = HostLibrary::Known;
    std::map<std::string, K> known;
    for (int i = 0; i < kEntries; i += 3) known.emplace(fileOf(i), K{ruroz::Date{1000ms}, "held", "rh"});
    auto listing = HostLibrary(host.client()).listEntries(std::nullopt, known);
    QVERIFY(listing);
    std::vector<int> listed;
    for (int i = 0; i < kEntries; ++i)
      if (i % 700 != 699) listed.push_back(i);
    QCOMPARE(listing->skills.size(), listed.size());
    std::vector<std::pair<std::size_t, std::string>> unread;
    for (std::size_t k = 0; k < listed.size(); ++k) {
      const int i = listed[k];
      QCOMPARE(listing->skills[k].name, "n" + std::to_string(i));
      QCOMPARE(listing->skills[k].body, std::string(i % 3 == 0 ? "held" : ""));
      if (i % 3 != 0) unread.emplace_back(k, "id" + std::to_string(i));
    }
    QCOMPARE(listing->unread.size(), unread.size());
    for (std::size_t k = 0; k < unread.size(); ++k) {
      QCOMPARE(listing->unread[k].skill, unread[k].first);
      QCOMPARE(listing->unread[k].id, unread[k].second);
    }
    // One record for every file; the file listed at 10 and again at 2500
    // keeps the later entry's.
    QCOMPARE(listing->records.size(), listed.size() - 1);
    QCOMPARE(listing->records.at(fileOf(10)).id, std::string("id2500"));
    QCOMPARE(listing->records.at(fileOf(10)).fingerprint, std::optional<std::string>("f2500"));
    QCOMPARE(listing->records.at(fileOf(2599)).id, std::string("id2599"));
  }

  // The host answers a read of many skills for as many as fit in its reply:
  // the rest are asked for again, and a reply that answers for none, for
  // more than were asked, or is no list, is refused as a whole.
  void textsAreReadInAsFewRequestsAsTheRepliesAllow() {
    ScriptedHost host([](const std::string&, const JSONValue& params) {
      // One text a reply.
      const auto* ids = params["ids"].asArray();
      const std::string id = ids && !ids->empty() ? (*ids)[0].string().value_or("") : "";
      return JSONValue::object({{"result", JSONValue::object({{"skills", JSONValue::array({JSONValue::object(
                                                                    {{"id", id}, {"text", "text of " + id}})})}})}});
    });
    HostLibrary library(host.client());
    auto texts = library.readTexts(fs::path("/work/proj"), {"x", "y", "z"});
    QVERIFY(texts);
    QCOMPARE(texts->size(), std::size_t{3});
    QCOMPARE((*texts)[2].text, std::string("text of z"));
    std::vector<std::string> asked;
    for (const auto& [method, params] : host.requests()) asked.push_back(written(params));
    QCOMPARE(asked, (std::vector<std::string>{R"({"ids":["x","y","z"],"project":"/work/proj"})",
                                              R"({"ids":["y","z"],"project":"/work/proj"})",
                                              R"({"ids":["z"],"project":"/work/proj"})"}));

    for (const char* reply : {R"({"skills":[]})", R"({"skills":[{"text":"a"},{"text":"b"}]})", R"({"skills":{}})",
                              R"({"text":"a"})"}) {
      ScriptedHost odd([reply](const std::string&, const JSONValue&) {
        return JSONValue::object({{"result", json(reply)}});
      });
      QCOMPARE(HostLibrary(odd.client()).readTexts(std::nullopt, {"x"}).error().code(),
               std::string("protocol_violation"));
    }
  }

  void importChecksTheBundleHash() {
    const std::string doc = "---\nname: n\ndescription: d\n---\n";
    const std::string sha = zevaved_contracts::sha256_hex(doc);
    auto host = [&](std::optional<std::string> bundleHash) {
      return [=](const std::string& method, const JSONValue&) {
        if (method == "review.read") return JSONValue::object({{"result", JSONValue::object({{"text", doc}})}});
        JSONValue::Object extra{{"files", json(R"([{"path":"SKILL.md","size":)" + std::to_string(doc.size()) +
                                               R"(,"executable":false,"sha256":")" + sha + R"("}])")}};
        if (bundleHash) extra["bundleHash"] = *bundleHash;
        return JSONValue::object({{"result", reviewReply("importFolder", extra)}});
      };
    };
    auto expected = ruroz::SyncBundle::fromFiles({{"SKILL.md", static_cast<std::int64_t>(doc.size()), sha, false}}, {doc});
    QVERIFY(expected);

    ScriptedHost matching(host(expected->hash()));
    auto imported = HostLibrary(matching.client()).reviewImport("/drafts/n", std::nullopt, false, false);
    QVERIFY(imported);
    QCOMPARE(imported->bundle.hash(), expected->hash());
    const auto requests = matching.requests();
    QCOMPARE(written(requests[0].second), std::string(R"({"agents":[],"path":"/drafts/n"})"));
    QCOMPARE(written(requests[1].second), std::string(R"({"offset":0,"path":"SKILL.md","reviewToken":"tok-1"})"));

    ScriptedHost unhashed(host(std::nullopt));
    QVERIFY(HostLibrary(unhashed.client()).reviewImport("/d", "n", true, false));
    QCOMPARE(written(unhashed.requests()[0].second), std::string(R"({"agents":["claude"],"name":"n","path":"/d"})"));

    std::string other = expected->hash();
    other.back() = other.back() == '0' ? '1' : '0';
    ScriptedHost mismatching(host(other));
    auto refused = HostLibrary(mismatching.client()).reviewImport("/d", std::nullopt, true, true);
    QVERIFY(!refused);
    QCOMPARE(std::get<AccountFailure>(refused.error()), AccountFailure::invalidResponse);
    QCOMPARE(ruroz::userText(AccountFailure::invalidResponse),
             std::string_view("The service response could not be verified. Sync has stopped safely."));
  }

  void setupReplies() {
    ScriptedHost host;
    host.results["library.setupHealth"] = json(R"({"locations":[{"name":"Shared","path":"/s","detail":"ok","healthy":true},{}],
        "findings":[{"id":"f1","kind":"k","message":"m","path":"/p","repairable":true,"optional":false,
                     "actions":[{"action":"directory","description":"Create it"},{"x":1}]},{"kind":"no id"},
                    {"id":"f2","actions":["text"]},
                    {"id":"f3","actions":[{"action":"unlink"},{"action":"link","description":"Link"}]},
                    {"id":"f4","actions":[{"action":"availability","description":"Keep"}]}],
        "healthy":"yes"})");
    host.results["library.discovery"] = json(R"({"agents":[{"name":"codex","hasConfiguration":true,"availableCopies":3},
        {"name":"Codex"},{}],"skills":4,"copies":5,"personalCopies":1,"managedCopies":2,"sharedCopies":"x","issues":["i",2]})");
    host.results["library.move"] = json(R"({"links":["/a",1]})");
    host.results["operation.apply"] = json(R"({"repaired":["f1",3]})");
    HostLibrary library(host.client());

    auto health = library.setupHealth();
    QVERIFY(health);
    QVERIFY((health->locations ==
             std::vector<ruroz::HostSetupLocation>{{"Shared", "/s", "ok", true}, {"", "", "", false}}));
    // A link or an agent choice among the steps changes which agents see a skill.
    QVERIFY((health->findings == std::vector<ruroz::HostSetupFinding>{
                                     {"f1", "k", "m", "/p", true, false, {"Create it"}, false},
                                     {"f2", "", "", "", false, false, {}, false},
                                     {"f3", "", "", "", false, false, {"Link"}, true},
                                     {"f4", "", "", "", false, false, {"Keep"}, true}}));
    QVERIFY(!health->healthy);

    auto discovery = library.discovery();
    QVERIFY(discovery);
    QVERIFY((discovery->agents == std::vector<ruroz::LibraryDiscovery::Agent>{
                                      {"Codex", true, 3}, {"Claude", false, 0}, {"Claude", false, 0}}));
    QCOMPARE(discovery->skillNames, 4L);
    QCOMPARE(discovery->copies, 5L);
    QCOMPARE(discovery->personalCopies, 1L);
    QCOMPARE(discovery->managedCopies, 2L);
    QCOMPARE(discovery->sharedCopies, 0L);
    QCOMPARE(discovery->issues, std::vector<std::string>{"i"});

    auto moved = library.move(HostLibrary::Record{.id = "s"}, std::nullopt, std::nullopt);
    QVERIFY((moved == EngineResult<HostLibrary::Moved>(HostLibrary::Moved{std::nullopt, {"/a"}})));

    // Without a findings list the sent identifiers stand.
    host.results["review.setupRepair"] = reviewReply("setupRepair", {{"actions", json(R"([{"description":"Link"},"x"])")}});
    auto repair = library.reviewSetupRepair({"f1", "f2"});
    QVERIFY(repair);
    QCOMPARE(repair->findings, (std::vector<std::string>{"f1", "f2"}));
    QCOMPARE(repair->actions, std::vector<std::string>{"Link"});
    QCOMPARE(library.applySetupRepair(*repair), EngineResult<std::vector<std::string>>(std::vector<std::string>{"f1"}));
  }

  // What recovery has to settle, read tolerantly: a change without an id
  // cannot be addressed and is left out, every install is kept; a keep names
  // the journal and the path exactly as given.
  void recoveryReplies() {
    ScriptedHost host;
    host.results["recovery.list"] = json(R"({"libraryJournals":[
          {"journalId":"j1","title":"Rename skill","paths":["/l/a","/l/b",3]},{"title":"no id"},{"journalId":"j2"}],
        "operations":[{"operationId":"o1","phase":"recovery_required","destination":"/l/c","detail":"kept in /t"},{}]})");
    host.results["recovery.run"] = json(R"({"libraryJournals":["Rename skill (j1) undone",1],
        "outcomes":[{"detail":"rolled back: prior version restored"},{"detail":""},{}]})");
    host.results["recovery.keepCurrent"] = json(R"({"kept":[{"from":"/l/a","keptAt":"/k/1"},{}]})");
    HostLibrary library(host.client());

    auto pending = library.recovery();
    QVERIFY(pending);
    QVERIFY((pending->changes == std::vector<ruroz::HostInterruptedChange>{{"j1", "Rename skill", {"/l/a", "/l/b"}},
                                                                           {"j2", "", {}}}));
    QVERIFY((pending->installs == std::vector<ruroz::HostUnfinishedInstall>{
                                      {"o1", "recovery_required", "/l/c", "kept in /t"}, {"", "", "", ""}}));
    auto ran = library.runRecovery();
    QVERIFY(ran);
    QCOMPARE(ran->undone, std::vector<std::string>{"Rename skill (j1) undone"});
    QCOMPARE(ran->settled, std::vector<std::string>{"rolled back: prior version restored"});
    auto kept = library.keepCurrent({"j1", "/l/a"});
    QVERIFY((kept == EngineResult<std::vector<ruroz::HostKeptPath>>(
                         std::vector<ruroz::HostKeptPath>{{"/l/a", "/k/1"}, {"", ""}})));
    QCOMPARE(host.requests().back().second, json(R"({"journalId":"j1","path":"/l/a"})"));
    QVERIFY(ruroz::HostRecovery{}.empty() && !pending->empty());
  }

  void setupMessages() {
    using C = HostLibrary::SetupContext;
    auto host = [](const char* code) { return EngineError::host(code, "the host's words", false); };
    auto moveRefused = [](const char* words) { return EngineError::host("invalid_input", words, false); };
    const std::string nameUnusable =
        "Zevaved can\u2019t move the skill there: the name isn\u2019t usable on every computer. Choose another folder "
        "name; nothing was changed.";
    const std::string general = "Zevaved couldn\u2019t finish that, so nothing was changed. Try again.";
    const std::string moveStale =
        "This skill\u2019s folder moved or changed after the list was read, so nothing was moved. Refresh and try again.";
    struct Case {
      ruroz::AppFailure error;
      C context;
      std::string text;
    };
    const Case cases[] = {
        {host("legacy_app_running"), C::move, std::string(EngineError::legacyAppRunning)},
        {host("review_stale"), C::repair,
         "Your folders changed after the check, so nothing was repaired. Check again, then repair."},
        {host("review_stale"), C::move, moveStale},
        {host("review_stale"), C::create, moveStale},
        {host("name_taken"), C::create,
         "Something with that name is already there (upper and lower case or accents count as the same name). Choose "
         "another name; nothing was changed."},
        {host("local_conflict"), C::repair,
         "This skill syncs with your account. Stop syncing it on this computer first, then move it. Nothing was "
         "changed."},
        {host("unsupported"), C::move,
         "That would move the skill to another disk, which Zevaved doesn\u2019t do. Choose a destination on the same "
         "disk; nothing was changed."},
        {host("recovery_required"), C::create,
         "An earlier library change was interrupted. Finish recovery in Settings \u2192 Library Setup first. Nothing "
         "was changed."},
        {host("busy"), C::move,
         "Another app changed the agent settings while Zevaved was saving them, so the repair was undone. Check "
         "again, then repair."},
        {host("invalid_input"), C::repair,
         "That finding needs your decision first, or no longer applies. Check again. Nothing was changed."},
        {host("invalid_input"), C::move,
         "Zevaved can\u2019t move the skill there: it\u2019s already there, the name isn\u2019t usable on every "
         "computer, the destination is inside the skill or a group, or the project folder links outside your "
         "library. Nothing was changed."},
        // A refused move names the one cause the host gave.
        {moveRefused("/h/.agents/skills/notes is already there"), C::move,
         "Zevaved can\u2019t move the skill there: it\u2019s already there. Choose another place or folder name; "
         "nothing was changed."},
        {moveRefused("CON is a reserved name on Windows; choose another name"), C::move, nameUnusable},
        {moveRefused("the folder name is longer than 255 bytes; choose a shorter name"), C::move, nameUnusable},
        {moveRefused("enter a destination name containing letters or numbers"), C::move, nameUnusable},
        {moveRefused("a skill cannot move inside itself"), C::move,
         "Zevaved can\u2019t move the skill there: the destination is inside the skill. Choose another place; "
         "nothing was changed."},
        {moveRefused("the destination is inside a managed group collection"), C::move,
         "Zevaved can\u2019t move the skill there: the destination is inside a group. Choose another place; nothing "
         "was changed."},
        {moveRefused("/p/.claude is a link that leads outside the library home (/o); nothing was written"), C::move,
         "Zevaved can\u2019t move the skill there: the project folder links outside your library. Choose another "
         "place; nothing was changed."},
        // Words of a move's refusal are no cause of a new skill's.
        {moveRefused("a skill cannot move inside itself"), C::create,
         "Zevaved can\u2019t create the skill there: the name isn\u2019t usable on every computer, or the project "
         "folder links outside your library. Nothing was changed."},
        {host("invalid_input"), C::create,
         "Zevaved can\u2019t create the skill there: the name isn\u2019t usable on every computer, or the project "
         "folder links outside your library. Nothing was changed."},
        {host("Name_Taken"), C::create, general},
        {EngineError::timedOut(), C::move, general},
        {ruroz::LibraryError{"a local file error"}, C::repair, general},
        {AccountFailure::invalidResponse, C::create, general},
    };
    for (const auto& c : cases) QCOMPARE(HostLibrary::setupMessage(c.error, c.context), c.text);
  }

  void waitBlocksToTheDeadline() {
    ScriptedHost host;
    HostLibrary library(host.client());
    QCOMPARE(library.wait(5, [] { return EngineResult<int>(7); }), EngineResult<int>(7));
    QCOMPARE(library.wait(5, [] { return EngineResult<int>(std::unexpected(EngineError::cancelled())); }).error(),
             EngineError::cancelled());

    // The operation runs on until the test lets it finish, after the wait.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    const auto start = std::chrono::steady_clock::now();
    auto late = library.wait(0.2, [finished, release] {
      zevaved_testsupport::eventually([&] { return release->load(); }, 60s);
      finished->store(true);
      return EngineResult<int>(1);
    });
    const auto waited = std::chrono::steady_clock::now() - start;
    QCOMPARE(late.error().code(), std::string("timed_out"));
    QVERIFY(waited >= 200ms && waited < 30s);
    QVERIFY(!finished->load());
    release->store(true);
    QVERIFY(zevaved_testsupport::eventually([&] { return finished->load(); }, 30s));
  }

};

RUROZ_TEST(HostLibraryTest)
#include "host_library_test.moc"

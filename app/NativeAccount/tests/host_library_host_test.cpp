// The library facade against a real host: a skill's whole life, the listing
// with held texts, a folder import read back window by window, a setup
// repair, moves and discovery, and removing a synced copy.
#include <QTest>
#include <algorithm>
#include <fstream>
#include <random>

#include "account_helpers.h"
#include "counting_relay.h"
#include "qtest_main.h"
#include "real_host.h"
#include "ruroz_native_account/host_library.h"
#include "zevaved_testsupport/cloud_standin.h"

using ruroz::EngineClient;
using ruroz::EngineResult;
using ruroz::HostLibrary;
using ruroz::JSONValue;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using account_helpers::readFile;
using account_helpers::writeFile;

namespace {

template <class T, class E>
std::string libraryFailure(const std::expected<T, E>& r) {
  if (r) return "";
  if constexpr (std::is_same_v<E, ruroz::EngineError>) return r.error().code() + " " + r.error().message();
  else return "failed";
}

#define EXPECT_OK(r) QVERIFY2((r).has_value(), libraryFailure(r).c_str())

bool present(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

}  // namespace

class HostLibraryHostTest : public QObject {
  Q_OBJECT

  real_host::Sandbox sandbox;
  std::unique_ptr<EngineClient> client;

  HostLibrary start() {
    client = std::make_unique<EngineClient>(sandbox.configuration(sandbox.launcher()));
    auto welcome = client->connect();
    sandbox.track(welcome);
    return HostLibrary(*client);
  }

  // The listing's skill for a folder, with its record.
  static std::pair<ruroz::Skill, HostLibrary::Record> entry(const HostLibrary::Listing& listing, const fs::path& folder) {
    for (const auto& s : listing.skills)
      if (s.folder() == folder) return {s, listing.records.at(s.file.string())};
    return {};
  }

  // Whether the Codex configuration turns the skill off: an entry naming its
  // folder or its SKILL.md with enabled = false.
  bool codexTurnedOff(const fs::path& folder) {
    const std::string config = readFile(sandbox.library / ".codex/config.toml");
    auto at = config.find('"' + (folder / "SKILL.md").string() + '"');
    if (at == std::string::npos) at = config.find('"' + folder.string() + '"');
    if (at == std::string::npos) return false;
    const auto start = config.rfind('[', at);
    const auto end = config.find("\n[", at);
    return config.substr(start, end == std::string::npos ? end : end - start).find("enabled = false") !=
           std::string::npos;
  }

  // Every user-library skill's agents are the agents that load it: Claude
  // through a link in its folder, Codex from the shared folder unless its
  // configuration turns the skill off.
  bool matchesAgentFolders(const HostLibrary::Listing& listing) {
    const fs::path shared = sandbox.library / ".agents/skills";
    for (const auto& s : listing.skills) {
      if (s.folder().parent_path() != shared) continue;
      const std::string name = s.folder().filename().string();
      std::set<std::string> onDisk;
      if (present(sandbox.library / ".claude/skills" / name)) onDisk.insert("Claude");
      if (!codexTurnedOff(s.folder())) onDisk.insert("Codex");
      if (onDisk != s.agents) {
        qWarning("%s: listed %zu agents, %zu on disk", name.c_str(), s.agents.size(), onDisk.size());
        return false;
      }
    }
    return true;
  }

  HostLibrary::Listing listed(const HostLibrary& library, std::optional<fs::path> project = std::nullopt) {
    auto listing = library.list(project, {});
    if (!listing) qWarning("list failed: %s", listing.error().message().c_str());
    return listing.value_or(HostLibrary::Listing{});
  }

 private slots:
  void init() { sandbox.setUp(); }
  void cleanup() {
    client.reset();
    sandbox.tearDown();
  }

  void skillLife() {
    const HostLibrary library = start();
    auto created = library.create("Notes", "Takes notes.", true, false, std::nullopt);
    EXPECT_OK(created);
    QVERIFY(created->has_value() && fs::exists(**created / "SKILL.md"));
    auto listing = listed(library);
    QVERIFY(matchesAgentFolders(listing));
    auto [skill, record] = entry(listing, **created);
    QCOMPARE(skill.name, std::string("notes"));
    QCOMPARE(skill.agents, std::set<std::string>{"Claude"});
    QVERIFY(record.revision && record.fingerprint);

    const fs::path project = sandbox.library / "project";
    fs::create_directories(project / ".git");
    auto inProject = library.create("Plan", "Plans.", false, true, project);
    EXPECT_OK(inProject);
    QVERIFY(inProject->has_value() && (*inProject)->string().starts_with(project.string()));
    QCOMPARE(entry(listed(library, project), **inProject).first.name, std::string("plan"));

    auto text = library.read(record);
    EXPECT_OK(text);
    QCOMPARE(text->revision, *record.revision);
    QCOMPARE(text->text, skill.body);

    // Saving with the revision read, then with the stale one.
    const std::string edited = text->text + "\nAlways date the notes.\n";
    auto saved = library.save(record, edited);
    EXPECT_OK(saved);
    QCOMPARE(*saved, HostLibrary::digest(edited));
    auto stale = library.save(record, edited + "again");
    QVERIFY(!stale);
    // The host's refusal passes unchanged.
    QCOMPARE(stale.error().code(), std::string("review_stale"));
    QVERIFY(stale.error().message().ends_with("this skill changed on disk; your draft is kept. Reload before saving again"));
    const auto current = record.saved(*saved);
    QCOMPARE(library.read(current)->text, edited);

    EXPECT_OK(library.saveFile(current, "notes.txt", "first", std::nullopt));
    EXPECT_OK(library.saveFile(current, "notes.txt", "second", HostLibrary::digest("first")));
    QCOMPARE(readFile(**created / "notes.txt"), std::string("second"));
    auto staleFile = library.saveFile(current, "notes.txt", "third", HostLibrary::digest("first"));
    QVERIFY(!staleFile);
    QCOMPARE(readFile(**created / "notes.txt"), std::string("second"));

    // Availability: both agents off, then a stale placement is refused.
    EXPECT_OK(library.setAgents(current, false, false, std::nullopt));
    listing = listed(library);
    QVERIFY(matchesAgentFolders(listing));
    QCOMPARE(entry(listing, **created).first.agents, std::set<std::string>{});
    auto staleAgents = library.setAgents(current, true, true, std::nullopt);
    QCOMPARE(staleAgents.error().code(), std::string("review_stale"));
    auto fresh = entry(listing, **created).second;
    EXPECT_OK(library.setAgents(fresh, true, true, std::nullopt));
    listing = listed(library);
    QVERIFY(matchesAgentFolders(listing));
    QCOMPARE(entry(listing, **created).first.agents, (std::set<std::string>{"Claude", "Codex"}));

    auto renamed = library.rename(entry(listing, **created).second, "Journal");
    EXPECT_OK(renamed);
    QVERIFY(renamed->has_value() && fs::exists(**renamed / "SKILL.md"));
    listing = listed(library);
    QVERIFY(matchesAgentFolders(listing));
    auto journal = entry(listing, **renamed);
    QCOMPARE(journal.first.name, std::string("journal"));

    auto copy = library.duplicate(journal.second, "Journal Copy", true, false);
    EXPECT_OK(copy);
    QVERIFY(copy->has_value() && fs::exists(**copy / "SKILL.md"));
    QCOMPARE(library.duplicate(journal.second, "Journal Copy", true, false).error().code(), std::string("name_taken"));
    listing = listed(library);
    QVERIFY(matchesAgentFolders(listing));

    EXPECT_OK(library.remove(entry(listing, **copy).second));
    QVERIFY(!fs::exists(**copy));
    auto removed = library.removed();
    EXPECT_OK(removed);
    QCOMPARE(removed->size(), std::size_t{1});
    QCOMPARE(removed->front().folder, std::optional<fs::path>(**copy));
    auto restored = library.restore(removed->front().removedID);
    EXPECT_OK(restored);
    QCOMPARE(*restored, std::optional<fs::path>(**copy));
    QVERIFY(fs::exists(**copy / "SKILL.md"));
    QVERIFY(matchesAgentFolders(listed(library)));

    auto history = library.revisions(journal.second);
    EXPECT_OK(history);
    QVERIFY(!history->empty());
    std::set<std::string> texts;
    for (const auto& r : *history) {
      auto t = library.revisionText(journal.second, r.id);
      EXPECT_OK(t);
      texts.insert(*t);
    }
    QVERIFY(texts.contains(text->text));
  }

  // With every text held, a refresh costs one library.list; a skill changed
  // on disk costs one library.read more.
  void listingWithKnownTexts() {
    const HostLibrary library = start();
    for (const char* name : {"Alpha", "Beta", "Gamma"}) EXPECT_OK(library.create(name, "A skill.", true, true, std::nullopt));
    auto first = library.list(std::nullopt, {});
    EXPECT_OK(first);
    QCOMPARE(first->skills.size(), std::size_t{3});
    std::map<std::string, HostLibrary::Known> known;
    for (const auto& s : first->skills) known[s.file.string()] = {s.modified, s.body, first->records.at(s.file.string()).revision};

    auto config = sandbox.configuration(std::nullopt);
    counting_relay::CountingRelay relay(config.profile.endpoint().value());
    config.connector = relay.connector();
    EngineClient counted(std::move(config));
    HostLibrary countedLibrary(counted);
    auto unchanged = countedLibrary.list(std::nullopt, known);
    EXPECT_OK(unchanged);
    QCOMPARE(relay.methods(), std::vector<std::string>{"library.list"});
    QCOMPARE(unchanged->skills, first->skills);

    const fs::path beta = sandbox.library / ".agents/skills/beta/SKILL.md";
    std::this_thread::sleep_for(20ms);  // a modification time the listing tells apart
    writeFile(beta, readFile(beta) + "\nChanged on disk.\n");
    relay.clear();
    auto changed = countedLibrary.list(std::nullopt, known);
    EXPECT_OK(changed);
    QCOMPARE(relay.methods(), (std::vector<std::string>{"library.list", "library.read"}));
    for (const auto& s : changed->skills)
      QCOMPARE(s.body.ends_with("Changed on disk.\n"), s.file == beta);
  }

  // A library larger than one reply comes in several pages; the listing
  // reads them all, before any text, and holds every skill once, in the
  // host's order.
  void listingReadsEveryPage() {
    constexpr int kSkills = 150;
    const std::string description(7000, 'd');
    std::vector<std::string> names;
    for (int i = 0; i < kSkills; ++i) {
      char name[24];
      std::snprintf(name, sizeof name, "skill-%03d", i);
      names.emplace_back(name);
      writeFile(sandbox.library / ".agents/skills" / name / "SKILL.md",
                "---\nname: " + names.back() + "\ndescription: " + description + "\n---\n");
    }
    start();
    auto config = sandbox.configuration(std::nullopt);
    counting_relay::CountingRelay relay(config.profile.endpoint().value());
    config.connector = relay.connector();
    EngineClient counted(std::move(config));
    auto listing = HostLibrary(counted).list(std::nullopt, {});
    EXPECT_OK(listing);
    QCOMPARE(listing->skills.size(), std::size_t{kSkills});
    std::set<std::string> files;
    for (int i = 0; i < kSkills; ++i) {
      QCOMPARE(listing->skills[i].name, names[i]);
      QVERIFY(listing->skills[i].body.starts_with("---\nname: " + names[i]));
      files.insert(listing->skills[i].file.string());
    }
    QCOMPARE(files.size(), std::size_t{kSkills});
    QCOMPARE(listing->records.size(), std::size_t{kSkills});
    const auto methods = relay.methods();
    const auto lists = std::count(methods.begin(), methods.end(), "library.list");
    QCOMPARE(lists, std::ptrdiff_t{2});
    QVERIFY(std::all_of(methods.begin(), methods.begin() + lists, [](const auto& m) { return m == "library.list"; }));
  }

  // A file larger than one window comes back in several; the app's hash of
  // what it read equals the host's, and applying installs those bytes.
  void importReadsLargeFilesInWindows() {
    const HostLibrary library = start();
    const fs::path draft = sandbox.root / "drafts/Big";
    std::string big(600'000, '\0');
    std::mt19937 random(7);
    for (auto& c : big) c = static_cast<char>(random());
    writeFile(draft / "SKILL.md", "---\nname: big\ndescription: Carries data.\n---\nUse data.bin.\n");
    writeFile(draft / "data.bin", big);
    auto imported = library.reviewImport(draft, std::nullopt, true, false);
    QVERIFY(imported);
    QCOMPARE(imported->review.files.size(), std::size_t{2});
    QCOMPARE(imported->bundle.hash(), *imported->review.bundleHash);
    QCOMPARE(imported->bundle.contents[1], big);
    auto installed = library.apply(imported->review);
    EXPECT_OK(installed);
    QVERIFY(installed->has_value());
    QCOMPARE(readFile(**installed / "data.bin"), big);
    QVERIFY(matchesAgentFolders(listed(library)));
  }

  void setupRepairMakesTheReportHealthy() {
    const HostLibrary library = start();
    auto health = library.setupHealth();
    EXPECT_OK(health);
    std::vector<std::string> repairable;
    for (const auto& f : health->findings)
      if (f.repairable) repairable.push_back(f.id);
    QVERIFY(!repairable.empty());
    QVERIFY(!health->locations.empty());
    auto repair = library.reviewSetupRepair(repairable);
    EXPECT_OK(repair);
    QVERIFY(!repair->actions.empty());
    auto repaired = library.applySetupRepair(*repair);
    EXPECT_OK(repaired);
    QVERIFY(!repaired->empty());
    QVERIFY(library.setupHealth()->healthy);
    auto again = library.applySetupRepair(*repair);
    QCOMPARE(again.error().code(), std::string("review_stale"));
    QCOMPARE(HostLibrary::setupMessage(again.error(), HostLibrary::SetupContext::repair),
             std::string("Your folders changed after the check, so nothing was repaired. Check again, then repair."));
  }

  // A library with more findings than one reply holds: every page is read,
  // each finding once, in the host's order.
  void setupHealthReadsEveryPage() {
    constexpr int kSkills = 400;
    std::vector<std::string> names;
    for (int i = 0; i < kSkills; ++i) {
      char number[8];
      std::snprintf(number, sizeof number, "%03d", i);
      names.push_back(std::string(number) + std::string(200, 'n'));
      const fs::path folder = sandbox.library / ".agents/skills" / names.back();
      writeFile(folder / "SKILL.md", "---\nname: s" + std::string(number) + "\ndescription: d\n---\n");
      // A link that Claude was given and that no longer leads anywhere.
      fs::create_directories(sandbox.library / ".claude/skills");
      fs::create_symlink(folder.string() + "-old", sandbox.library / ".claude/skills" / names.back());
    }
    start();
    auto config = sandbox.configuration(std::nullopt);
    counting_relay::CountingRelay relay(config.profile.endpoint().value());
    config.connector = relay.connector();
    EngineClient counted(std::move(config));
    auto health = HostLibrary(counted).setupHealth();
    EXPECT_OK(health);
    QCOMPARE(health->findings.size(), std::size_t{kSkills});
    for (int i = 0; i < kSkills; ++i) QCOMPARE(health->findings[i].id, "claude-link-broken:" + names[i]);
    QCOMPARE(health->locations.size(), std::size_t{3});
    const auto methods = relay.methods();
    QVERIFY(std::count(methods.begin(), methods.end(), "library.setupHealth") >= 2);
  }

  void moveAndDiscovery() {
    const HostLibrary library = start();
    auto created = library.create("Mover", "Moves.", true, true, std::nullopt);
    EXPECT_OK(created);
    const fs::path project = sandbox.library / "project";
    fs::create_directories(project / ".git");
    auto record = entry(listed(library), **created).second;
    auto moved = library.move(record, project, std::nullopt);
    EXPECT_OK(moved);
    QVERIFY(moved->folder && moved->folder->string().starts_with(project.string()));
    // The old place keeps a link to the new one.
    QVERIFY(fs::is_symlink(**created) && !fs::is_symlink(*moved->folder));
    auto back = library.move(entry(listed(library, project), *moved->folder).second, std::nullopt, "Mover Back");
    EXPECT_OK(back);
    QVERIFY(back->folder && fs::exists(*back->folder / "SKILL.md"));
    QCOMPARE(back->folder->parent_path(), sandbox.library / ".agents/skills");
    QVERIFY(matchesAgentFolders(listed(library)));

    auto discovery = library.discovery();
    EXPECT_OK(discovery);
    QCOMPARE(discovery->skillNames, 1L);
    QVERIFY(discovery->copies >= 1);
    QCOMPARE(discovery->agents.size(), std::size_t{2});
  }

  // A copy linked to the cloud is removed through the sync engine alone, and
  // its cloud copy stays.
  void removingASyncedCopyKeepsTheCloudCopy() {
    auto standin = zevaved_testsupport::CloudStandIn::start();
    QVERIFY2(standin, standin ? "" : standin.error().c_str());
    sandbox.useCloud((*standin)->origin());
    const HostLibrary library = start();
    const std::string signedIn = sandbox.signIn(*client);
    QVERIFY2(signedIn.empty(), signedIn.c_str());

    auto created = library.create("Shared Notes", "Synced.", true, false, std::nullopt);
    EXPECT_OK(created);
    auto [skill, record] = entry(listed(library), **created);
    QVERIFY(skill.stableID && !record.cloudSkillID);
    auto review = client->review("review.enroll", JSONValue::object({{"localId", *skill.stableID}}));
    EXPECT_OK(review);
    auto enrolled = client->apply(*review);
    EXPECT_OK(enrolled);
    const auto cloudID = (*enrolled)["skillId"].string();
    QVERIFY(cloudID);
    EXPECT_OK(client->call("sync.once", JSONValue::object()));
    QVERIFY((*standin)->cloud_skill(*cloudID));
    record = entry(listed(library), **created).second;
    QCOMPARE(record.cloudSkillID, cloudID);

    auto config = sandbox.configuration(std::nullopt);
    counting_relay::CountingRelay relay(config.profile.endpoint().value());
    config.connector = relay.connector();
    EngineClient counted(std::move(config));
    EXPECT_OK(HostLibrary(counted).remove(record));
    // The client may resend it while the host is busy syncing; nothing else
    // goes out.
    const auto sent = relay.methods();
    QVERIFY(!sent.empty());
    QCOMPARE(std::set<std::string>(sent.begin(), sent.end()), std::set<std::string>{"sync.removeLocal"});
    QVERIFY(!fs::exists(**created));
    QVERIFY((*standin)->cloud_skill(*cloudID));
  }

  void waitTimesOutWhileTheOperationFinishes() {
    const HostLibrary library = start();
    // The operation starts only once the wait has given up on it.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto late = library.wait(0.05, [library, finished, release] {
      real_host::eventually([&] { return release->load(); }, 60s);
      auto created = library.create("Later", "Arrives late.", true, false, std::nullopt);
      finished->store(true);
      return created;
    });
    QCOMPARE(late.error().code(), std::string("timed_out"));
    QVERIFY(!finished->load());
    release->store(true);
    QVERIFY(real_host::eventually([&] { return finished->load(); }, 60s));
    QVERIFY(fs::exists(sandbox.library / ".agents/skills/later/SKILL.md"));
  }
};

RUROZ_TEST(HostLibraryHostTest)
#include "host_library_host_test.moc"
#undef EXPECT_OK

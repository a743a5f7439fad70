// A real host killed in the middle of a library change of many steps: the
// flow that sent it says the change may have finished (never that nothing
// changed), the changes that follow are refused as waiting for recovery (not
// as an earlier sign-in), recovery lists the interrupted change with every
// path it touched and undoes it to the exact tree there was, and an undo
// that stops at a path changed since goes on once what is there is kept.
#include <QTest>
#include <functional>
#include <map>

#include "account_helpers.h"
#include "qtest_main.h"
#include "real_host.h"
#include "ruroz_native_account/host_library.h"

using ruroz::AppFailure;
using ruroz::EngineClient;
using ruroz::EngineError;
using ruroz::HostLibrary;
namespace fs = std::filesystem;

using account_helpers::readFile;
using account_helpers::writeFile;

namespace {

constexpr auto kMayHaveFinished =
    "The connection to Zevaved\u2019s helper was interrupted. The change may have finished; Zevaved is checking its "
    "current state rather than repeating it.";
constexpr auto kRecoveryFirst =
    "An earlier library change was interrupted. Finish recovery in Settings \u2192 Library Setup first. Nothing was "
    "changed.";

// What the agents see of the library: every entry below the shared library
// and the agents' folders, a link by its target and a file by its bytes.
std::map<std::string, std::string> agentFolderTree(const fs::path& library) {
  std::map<std::string, std::string> out;
  for (const char* top : {".agents", ".claude", ".codex", "project"}) {
    const fs::path root = library / top;
    if (!fs::exists(fs::symlink_status(root))) continue;
    out[top] = "folder";
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      const std::string at = fs::relative(it->path(), library).string();
      if (it->is_symlink()) {
        out[at] = "link " + fs::read_symlink(it->path()).string();
        it.disable_recursion_pending();
      } else if (it->is_directory()) {
        out[at] = "folder";
      } else {
        out[at] = "file " + readFile(it->path());
      }
    }
  }
  return out;
}

std::string recoveryFailure(const EngineError& e) { return e.code() + " " + e.message(); }

// Why a call failed; empty when it did not (the check's message is made
// either way).
template <class T>
std::string whyNot(const ruroz::EngineResult<T>& r) {
  return r ? std::string() : recoveryFailure(r.error());
}

}  // namespace

class HostLibraryRecoveryTest : public QObject {
  Q_OBJECT

  real_host::Sandbox sandbox;
  std::unique_ptr<EngineClient> client;

  fs::path shared() const { return sandbox.library / ".agents/skills"; }
  fs::path claude() const { return sandbox.library / ".claude/skills"; }

  // A host for the library; with `crashAt`, one that kills itself there.
  HostLibrary start(std::optional<std::string> crashAt = std::nullopt) {
    client.reset();
    if (crashAt)
      sandbox.extraVariables["ZEVAVED_TEST_CRASH_AT"] = *crashAt;
    else
      sandbox.extraVariables.erase("ZEVAVED_TEST_CRASH_AT");
    client = std::make_unique<EngineClient>(sandbox.configuration(sandbox.launcher()));
    sandbox.track(client->connect());
    return HostLibrary(*client);
  }

  // Shared skills whose links in Claude's folder lead nowhere: each a
  // finding whose repair takes two steps (the old link out, the new in).
  void brokenLinks(int count) {
    fs::create_directories(claude());
    for (int i = 0; i < count; ++i) {
      const std::string name = "skill-" + std::to_string(i);
      writeFile(shared() / name / "SKILL.md", "---\nname: " + name + "\ndescription: d\n---\n");
      fs::create_symlink((shared() / (name + "-old")).string(), claude() / name);
    }
  }

  HostLibrary::Record record(const HostLibrary& library, const std::string& folder) {
    auto listing = library.list(std::nullopt, {});
    if (!listing) return {};
    for (const auto& s : listing->skills)
      if (s.folder().filename() == folder) return listing->records.at(s.file.string());
    return {};
  }

  // Every finding's repair, reviewed, as the page asks for it.
  static ruroz::EngineResult<HostLibrary::Moved> repairAll(const HostLibrary& library) {
    auto health = library.setupHealth();
    if (!health) return std::unexpected(health.error());
    std::vector<std::string> ids;
    for (const auto& f : health->findings)
      if (f.repairable) ids.push_back(f.id);
    auto repair = library.reviewSetupRepair(ids);
    if (!repair) return std::unexpected(repair.error());
    auto repaired = library.applySetupRepair(*repair);
    if (!repaired) return std::unexpected(repaired.error());
    return HostLibrary::Moved{};
  }

 private slots:
  void init() { sandbox.setUp(); }
  void cleanup() {
    client.reset();
    sandbox.tearDown();
  }

  // Each change killed after some of its steps: its flow's sentence, the
  // refusals while it waits, its listing and its undo.
  void aChangeKilledHalfWayIsToldAndUndone() {
    struct Case {
      const char* name;
      const char* crashAt;
      std::function<ruroz::EngineResult<HostLibrary::Moved>(HostLibraryRecoveryTest&, const HostLibrary&)> change;
      std::function<std::string(const EngineError&)> message;
    };
    const Case cases[] = {
        {"repair", "acted:3", [](HostLibraryRecoveryTest&, const HostLibrary& l) { return repairAll(l); },
         [](const EngineError& e) { return HostLibrary::setupMessage(e, HostLibrary::SetupContext::repair); }},
        {"rename", "acted:1",
         [](HostLibraryRecoveryTest& t, const HostLibrary& l) -> ruroz::EngineResult<HostLibrary::Moved> {
           auto renamed = l.rename(t.record(l, "skill-0"), "Renamed");
           if (!renamed) return std::unexpected(renamed.error());
           return HostLibrary::Moved{};
         },
         [](const EngineError& e) { return ruroz::userText(AppFailure(e)); }},
        {"move", "acted:1",
         [](HostLibraryRecoveryTest& t, const HostLibrary& l) {
           const fs::path project = t.sandbox.library / "project";
           fs::create_directories(project / ".git");
           return l.move(t.record(l, "skill-1"), project, std::nullopt);
         },
         [](const EngineError& e) { return HostLibrary::setupMessage(e, HostLibrary::SetupContext::move); }},
    };
    for (const auto& c : cases) {
      cleanup();
      init();
      brokenLinks(4);
      // The project exists before the tree is taken, as it does for a move.
      if (std::string(c.name) == "move") fs::create_directories(sandbox.library / "project/.git");
      const auto before = agentFolderTree(sandbox.library);

      auto changed = c.change(*this, start(c.crashAt));
      QVERIFY2(!changed, c.name);
      QVERIFY2(changed.error().changeMayHaveFinished(), recoveryFailure(changed.error()).c_str());
      QCOMPARE(c.message(changed.error()), std::string(kMayHaveFinished));
      QVERIFY2(agentFolderTree(sandbox.library) != before, c.name);

      // The next host finds the change waiting for recovery.
      const HostLibrary library = start();
      auto pending = library.recovery();
      QVERIFY2(pending, whyNot(pending).c_str());
      QCOMPARE(pending->changes.size(), std::size_t{1});
      QVERIFY2(!pending->changes[0].title.empty() && !pending->changes[0].paths.empty(), c.name);
      for (const auto& path : pending->changes[0].paths) QVERIFY2(path.starts_with(sandbox.library.string()), path.c_str());

      // An unrelated save and a new skill are refused as waiting for it.
      auto saved = library.save(record(library, "skill-3"), "---\nname: skill-3\ndescription: e\n---\n");
      QVERIFY2(!saved && saved.error().code() == "recovery_required", c.name);
      QCOMPARE(ruroz::userText(AppFailure(saved.error())), std::string(kRecoveryFirst));
      auto created = library.create("Fresh", "New.", true, false, std::nullopt);
      QVERIFY2(!created && created.error().code() == "recovery_required", c.name);
      QCOMPARE(HostLibrary::setupMessage(created.error(), HostLibrary::SetupContext::create), std::string(kRecoveryFirst));

      auto ran = library.runRecovery();
      QVERIFY2(ran, whyNot(ran).c_str());
      QCOMPARE(ran->undone.size(), std::size_t{1});
      QVERIFY2(agentFolderTree(sandbox.library) == before, c.name);
      auto after = library.recovery();
      QVERIFY(after && after->empty());
      QVERIFY2(library.create("Fresh", "New.", true, false, std::nullopt), c.name);
    }
  }

  // A skill folder the repair moved out of Claude's folder into the shared
  // library, and a new folder the user made at its old place since: the undo
  // stops there and overwrites nothing; kept aside, the new folder is safe
  // and the undo finishes.
  void anUndoStoppedAtAChangedPathGoesOnOnceItIsKept() {
    fs::create_directories(shared());
    const fs::path copy = claude() / "mine";
    writeFile(copy / "SKILL.md", "---\nname: mine\ndescription: d\n---\n");
    const auto before = agentFolderTree(sandbox.library);
    auto changed = repairAll(start("acted:1"));
    QVERIFY(!changed && changed.error().changeMayHaveFinished());
    QVERIFY(!fs::exists(fs::symlink_status(copy)) && fs::exists(shared() / "mine/SKILL.md"));
    writeFile(copy / "notes.txt", "mine\n");

    const HostLibrary library = start();
    auto pending = library.recovery();
    QVERIFY(pending && pending->changes.size() == 1);
    auto ran = library.runRecovery();
    QVERIFY(!ran);
    const auto stop = HostLibrary::recoveryStop(ran.error(), *pending);
    QVERIFY2(stop, whyNot(ran).c_str());
    QCOMPARE(stop->journalID, pending->changes[0].journalID);
    QCOMPARE(stop->path, copy.string());
    QCOMPARE(readFile(copy / "notes.txt"), std::string("mine\n"));
    // A refusal of another kind, one that names no stop as data, or one
    // naming a path the change never touched, offers nothing to keep.
    QVERIFY(!HostLibrary::recoveryStop(
        EngineError::host("busy", ran.error().message(), false, std::nullopt, ran.error().data()), *pending));
    QVERIFY(!HostLibrary::recoveryStop(EngineError::host("recovery_required", ran.error().message(), false), *pending));
    QVERIFY(!HostLibrary::recoveryStop(
        EngineError::host("recovery_required", ran.error().message(), false, std::nullopt,
                          ruroz::JSONValue::object({{"journalId", stop->journalID}, {"path", "/elsewhere"}})),
        *pending));

    auto kept = library.keepCurrent(*stop);
    QVERIFY2(kept, whyNot(kept).c_str());
    QCOMPARE(kept->size(), std::size_t{1});
    QCOMPARE(kept->front().from, copy.string());
    QCOMPARE(readFile(fs::path(kept->front().keptAt) / "notes.txt"), std::string("mine\n"));
    // Kept in the library home, where every profile of it finds it.
    const fs::path keptIn = sandbox.library / ".agents/zevaved-kept";
    QCOMPARE(fs::path(kept->front().keptAt).parent_path(), keptIn);
    auto finished = library.runRecovery();
    QVERIFY2(finished, whyNot(finished).c_str());
    auto after = agentFolderTree(sandbox.library);
    std::erase_if(after, [&](const auto& entry) { return fs::path(entry.first).string().starts_with(".agents/zevaved-kept"); });
    QVERIFY(after == before);
    QVERIFY(library.recovery()->empty());
  }

  // A rename killed after its second step, the renamed SKILL.md then edited:
  // a second and a third run stop at it again and overwrite nothing; kept,
  // the edit is where the keep says and the undo finishes.
  void aSecondUndoNeverOverwritesWhatTheUserChanged() {
    brokenLinks(1);
    const HostLibrary first = start("acted:2");
    auto renamed = first.rename(record(first, "skill-0"), "Renamed");
    QVERIFY(!renamed && renamed.error().changeMayHaveFinished());
    const fs::path edited = shared() / "renamed/SKILL.md";
    QVERIFY2(fs::exists(edited), "the rename stopped before its second step");
    const std::string mine = readFile(edited) + "the user's line\n";
    writeFile(edited, mine);

    const HostLibrary library = start();
    auto pending = library.recovery();
    QVERIFY(pending && pending->changes.size() == 1);
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto ran = library.runRecovery();
      QVERIFY2(!ran, "recovery went on over the user's edit");
      const auto stop = HostLibrary::recoveryStop(ran.error(), *pending);
      QVERIFY2(stop, whyNot(ran).c_str());
      QCOMPARE(stop->path, edited.string());
      QCOMPARE(readFile(edited), mine);
    }
    auto kept = library.keepCurrent(*HostLibrary::recoveryStop(library.runRecovery().error(), *pending));
    QVERIFY2(kept, whyNot(kept).c_str());
    QCOMPARE(kept->size(), std::size_t{1});
    QCOMPARE(kept->front().from, edited.string());
    QCOMPARE(readFile(kept->front().keptAt), mine);
    auto finished = library.runRecovery();
    QVERIFY2(finished, whyNot(finished).c_str());
    QVERIFY(fs::exists(shared() / "skill-0/SKILL.md") && !fs::exists(shared() / "renamed"));
    // Nothing of the killed write is left in the skill's folder.
    for (const auto& entry : fs::directory_iterator(shared() / "skill-0"))
      QVERIFY2(!entry.path().filename().string().starts_with(".zevaved-"), entry.path().c_str());
    QCOMPARE(readFile(kept->front().keptAt), mine);
  }
};

RUROZ_TEST(HostLibraryRecoveryTest)
#include "host_library_recovery_test.moc"

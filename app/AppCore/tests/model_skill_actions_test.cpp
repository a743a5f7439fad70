// Saving, renaming and removing the selected skill on the real host over a
// library of two user skills, every request counted on its way; the editable
// copy's guard, a session without a host client, and a rename reply a real
// host never sends (from a scripted host).
#include <QTest>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "model_world.h"
#include "qtest_main.h"
#include "scripted_host.h"

using model_world::patience;
using model_world::World;
using ruroz::JSONValue;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The host's own refusal of a save made against a text that changed on disk.
constexpr std::string_view kChangedOnDisk =
    "this skill changed on disk; your draft is kept. Copy it, then Refresh (Ctrl+R) and choose Discard Changes to load "
    "the new text before saving again";

// Requests of the held methods wait at the relay until released, so a test
// can act while the model waits for the host's reply.
struct Holds {
  std::mutex lock;
  std::set<std::string> methods;

  // Holds `hold` and releases `release` in one step.
  void set(const std::set<std::string>& hold, const std::set<std::string>& release = {}) {
    std::lock_guard guard(lock);
    for (const auto& m : release) methods.erase(m);
    methods.insert(hold.begin(), hold.end());
  }
  void releaseAll() {
    std::lock_guard guard(lock);
    methods.clear();
  }
  bool holds(const std::string& method) {
    std::lock_guard guard(lock);
    return methods.contains(method);
  }
};

const ruroz::Skill* find(const std::vector<ruroz::Skill>& skills, const std::string& id) {
  for (const auto& s : skills)
    if (s.id() == id) return &s;
  return nullptr;
}

}  // namespace

class ModelSkillActionsTest : public QObject {
  Q_OBJECT

  World world;
  std::shared_ptr<Holds> holds = std::make_shared<Holds>();
  std::unique_ptr<scripted_host::ScriptedHost> scripted;
  std::string alpha, beta;  // the SKILL.md paths of the fixture's skills

  ruroz::LibraryModel& model() { return *world.model; }

  // The real host over a library of the user skills Alpha and Beta, listed,
  // with Alpha selected and the relay's log cleared.
  bool openLibrary() {
    alpha = World::writeSkill(world.userSkills(), "alpha", "Alpha", "First.").string();
    beta = World::writeSkill(world.userSkills(), "beta", "Beta", "Second.").string();
    if (!world.startHost()) return false;
    world.makeModel();
    world.relay->setBeforeRequest([holds = holds](const std::string& method) {
      while (holds->holds(method)) std::this_thread::sleep_for(5ms);
    });
    if (!world.refreshed(alpha) || model().selection() != alpha || model().skills().size() != 2) return false;
    world.relay->clear();
    return true;
  }

  // Waits until the model sent a listing and applied it.
  bool relisted() {
    return QTest::qWaitFor([&] { return world.count("library.list") > 0; }, patience) && world.settle();
  }

  // A scripted host listing Beta, then Alpha (at made-up paths under the
  // folder "library"), both with one text; the model over it has Alpha
  // selected.
  bool openScripted(scripted_host::ScriptedHost::Answer answer = nullptr) {
    alpha = "/library/alpha/SKILL.md";
    beta = "/library/beta/SKILL.md";
    scripted = std::make_unique<scripted_host::ScriptedHost>(std::move(answer));
    auto entry = [](const char* id, const std::string& file) {
      return JSONValue::object(
          {{"id", id}, {"skillFile", file}, {"name", id}, {"agents", JSONValue::array({"codex"})}});
    };
    scripted->results["library.list"] =
        JSONValue::object({{"skills", JSONValue::array({entry("beta", beta), entry("alpha", alpha)})}});
    scripted->results["library.read"] = JSONValue::object({{"text", "Body.\n"}, {"revision", "r1"}});
    world.makeModel(scripted->newClient());
    return world.refreshed(alpha) && model().selection() == alpha;
  }

  long scriptedCount(const std::string& method) { return std::ranges::count(scripted->methods(), method); }

  bool saveEnded() {
    return QTest::qWaitFor([&] { return !model().savingEditor(); }, patience);
  }

  // A model without a host client holding Alpha, selected, with or without
  // its host record.
  ruroz::LibraryModel& offlineModel(bool withRecord) {
    auto& m = world.makeModel(World::Host::none);
    ruroz::Skill skill;
    skill.file = world.userSkills() / "alpha/SKILL.md";
    skill.name = "Alpha";
    skill.body = "---\nname: Alpha\n---\nBody.\n";
    skill.agents = {"Codex"};
    skill.scopes = {"User"};
    alpha = skill.id();
    m.setSkills({skill});
    if (withRecord) m.hostRecords()[alpha] = ruroz::HostLibrary::Record{.id = "alpha-id", .revision = "r1"};
    m.setSelection(alpha);
    m.setBaseline(skill.body);
    m.setDraft(skill.body);
    return m;
  }

 private slots:
  void init() { world.setUp(); }
  void cleanup() {
    holds->releaseAll();
    world.tearDown();  // the model's client goes before the scripted host
    scripted.reset();
  }

  void saveTwiceQuicklySendsOneSave() {
    QVERIFY(openLibrary());
    auto& m = model();
    const std::string text = "---\nname: Alpha\ndescription: Edited.\n---\nNew body.\n";
    m.setDraft(text);
    m.save();
    QVERIFY(m.savingEditor());
    m.save();
    QVERIFY(saveEnded());
    QCOMPARE(world.count("library.save"), 1L);
    QVERIFY(!m.error());
    QCOMPARE(m.baseline(), text);
    QCOMPARE(real_host::read_file(alpha), text);
  }

  // Each save starts from the record the previous one left, so a record that
  // kept the old revision would make the host refuse the next save.
  void savedTextPatchesTheListedSkill() {
    QVERIFY(openLibrary());
    auto& m = model();
    struct Case {
      const char* name;
      std::string text;
      std::string skillName;
      std::string summary;
    };
    const Case cases[] = {
        {"renamed and described anew", "---\nname: Alpha Two\ndescription: Renamed.\n---\nBody.\n", "Alpha Two",
         "Renamed."},
        {"described again", "---\nname: Alpha\ndescription: Again.\n---\nBody.\n", "Alpha", "Again."},
    };
    for (const auto& c : cases) {
      world.clock += 60s;
      m.setDraft(c.text);
      m.save();
      QVERIFY2(saveEnded(), c.name);
      QVERIFY2(!m.error(), (std::string(c.name) + ": " + m.error().value_or("")).c_str());
      const auto* skill = find(m.skills(), alpha);
      QVERIFY2(skill, c.name);
      QCOMPARE(skill->name, c.skillName);
      QCOMPARE(skill->summary, c.summary);
      QCOMPARE(skill->body, c.text);
      QVERIFY2(skill->modified == world.clock, c.name);
      QCOMPARE(m.baseline(), c.text);
    }
    // The skill was saved, so nothing more was listed.
    QCOMPARE(world.count("library.list"), 0L);
  }

  // The real host refuses a SKILL.md without a name or a description; a host
  // that takes one leaves the listed skill with the fallbacks until the next
  // listing.
  void savedTextWithoutNameOrDescription() {
    QVERIFY(openScripted());
    auto& m = model();
    scripted->results["library.save"] = JSONValue::object({{"revision", "r2"}});
    struct Case {
      const char* name;
      std::string text;
      std::string skillName;
      std::string summary;
    };
    // The front matter gives both or neither.
    const Case cases[] = {
        {"no description", "---\nname: Alpha\n---\nBody.\n", "alpha", "No description yet"},
        {"no name", "---\ndescription: Nameless.\n---\nBody.\n", "alpha", "No description yet"},
        {"no front matter", "Just text.\n", "alpha", "No description yet"},
    };
    for (const auto& c : cases) {
      m.setDraft(c.text);
      m.save();
      QVERIFY2(saveEnded(), c.name);
      QVERIFY2(!m.error(), c.name);
      const auto* skill = find(m.skills(), alpha);
      QCOMPARE(skill->name, c.skillName);
      QCOMPARE(skill->summary, c.summary);
      QCOMPARE(skill->body, c.text);
      QCOMPARE(m.hostRecords().at(alpha).revision, std::optional<std::string>("r2"));
    }
    QCOMPARE(scriptedCount("library.list"), 1L);
  }

  void saveOfASkillLeftMeanwhileRefreshesAutomatically() {
    QVERIFY(openLibrary());
    auto& m = model();
    const std::string betaBody = find(m.skills(), beta)->body;
    const auto before = m.hostRecords().at(alpha).revision;
    const std::string text = "---\nname: Alpha\ndescription: Edited.\n---\nSaved late.\n";
    holds->set({"library.save"});
    m.setDraft(text);
    m.save();
    QVERIFY(QTest::qWaitFor([&] { return world.count("library.save") == 1; }, patience));

    // The user moves on, dropping the edits, before the host answers.
    world.prompts->answer("Discard Changes");
    m.select(beta);
    QCOMPARE(m.selection(), std::optional(beta));

    // The listing the save starts is held, so the record can be read as the
    // save left it.
    holds->set({"library.list"}, {"library.save"});
    QVERIFY(saveEnded());
    const auto savedRevision = m.hostRecords().at(alpha).revision;
    QVERIFY(savedRevision && savedRevision != before);
    QVERIFY(m.scanInFlight());
    QVERIFY(!m.scanning());
    QCOMPARE(m.baseline(), betaBody);

    holds->releaseAll();
    QVERIFY(world.settle());
    QCOMPARE(world.count("library.list"), 1L);
    QCOMPARE(m.hostRecords().at(alpha).revision, savedRevision);
    QCOMPARE(find(m.skills(), alpha)->body, text);
    QCOMPARE(m.selection(), std::optional(beta));
    QCOMPARE(m.baseline(), betaBody);
    QCOMPARE(m.draft(), betaBody);
    QVERIFY(!m.error());
  }

  // A listing that read the skill before a save and arrives after it: applied
  // as read, it would bring the old revision back and the next save would be
  // refused as stale.
  void aListingReadBeforeASaveDoesNotUndoIt() {
    QVERIFY(openLibrary());
    auto& m = model();
    QVERIFY(!m.features().completedOnboarding);  // so every refresh asks for the discovery too
    // The listing has read the library; its discovery waits while the save
    // goes through.
    holds->set({"library.discovery"});
    const long listed = world.count("library.list");
    m.refresh(std::nullopt, true);
    QVERIFY(QTest::qWaitFor([&] { return world.count("library.discovery") == 1; }, patience));
    QCOMPARE(world.count("library.list"), listed + 1);
    const std::string first = "---\nname: Alpha\ndescription: First.\n---\nFirst.\n";
    m.setDraft(first);
    m.save();
    QVERIFY(saveEnded());
    holds->releaseAll();
    QVERIFY(world.settle());
    QVERIFY(!m.error());
    QCOMPARE(find(m.skills(), alpha)->body, first);

    const std::string second = "---\nname: Alpha\ndescription: Second.\n---\nSecond.\n";
    m.setDraft(second);
    m.save();
    QVERIFY(saveEnded());
    QVERIFY2(!m.error(), m.error().value_or("").c_str());
    QCOMPARE(real_host::read_file(alpha), second);
  }

  // A sheet that made a skill asks for a refresh selecting it while the
  // window's automatic refresh runs: the selection waits for that one, and
  // a plain refresh asked meanwhile is still dropped.
  void aSelectingRefreshWaitsForTheOneRunning() {
    QVERIFY(openLibrary());
    auto& m = model();
    holds->set({"library.list"});
    m.refresh(std::nullopt, true);
    QVERIFY(QTest::qWaitFor([&] { return world.relay->methods().size() == 1; }, patience));
    const std::string gamma = World::writeSkill(world.userSkills(), "gamma", "Gamma", "Third.").string();
    m.refresh(gamma, false);
    m.refresh(std::nullopt, false);
    holds->releaseAll();
    QVERIFY(world.settle());
    QCOMPARE(m.selection(), std::optional(gamma));
    QVERIFY(find(m.skills(), gamma));
    QCOMPARE(world.count("library.list"), 2L);
  }

  void aRefusedSaveKeepsTheDraft() {
    QVERIFY(openLibrary());
    auto& m = model();
    const std::string loaded = m.baseline();
    // Changed on disk after the listing: the record's revision is stale.
    const std::string external = "---\nname: Alpha\ndescription: Changed elsewhere.\n---\nOther.\n";
    std::ofstream(alpha, std::ios::binary | std::ios::trunc) << external;
    const std::string text = "---\nname: Alpha\ndescription: Mine.\n---\nMine.\n";
    const auto record = m.hostRecords().at(alpha);
    m.setDraft(text);
    m.save();
    QVERIFY(saveEnded());

    auto refusal = ruroz::HostLibrary(*world.starter).save(record, text);
    QVERIFY(!refusal);
    QCOMPARE(refusal.error().hostCode(), std::string("review_stale"));
    QCOMPARE(m.error(), std::optional<std::string>(kChangedOnDisk));
    QVERIFY(!m.hostFailure());
    QCOMPARE(m.draft(), text);
    QCOMPARE(m.baseline(), loaded);
    QCOMPARE(m.selection(), std::optional(alpha));
    QCOMPARE(real_host::read_file(alpha), external);

    // The way the refusal names loads the text changed outside.
    world.prompts->answer("Discard Changes");
    QVERIFY(world.refreshed());
    QCOMPARE(m.baseline(), external);
    QCOMPARE(m.draft(), external);
    QVERIFY(!m.externallyChanged());
  }

  // The listing that noticed an outside change to the skill being edited
  // brings the file's new revision; a save still goes against the text the
  // draft was loaded from, so the host refuses it, by either way of saving,
  // and the line added outside stays on disk.
  void aSaveAfterAnOutsideChangeIsRefused_data() {
    QTest::addColumn<bool>("leaving");
    QTest::newRow("saved") << false;
    QTest::newRow("saved before leaving") << true;
  }
  void aSaveAfterAnOutsideChangeIsRefused() {
    QFETCH(bool, leaving);
    QVERIFY(openLibrary());
    auto& m = model();
    const std::string loaded = m.baseline();
    const std::string draft = loaded + "Typed here.\n";
    m.setDraft(draft);
    const std::string outside = real_host::read_file(alpha) + "Added outside.\n";
    std::ofstream(alpha, std::ios::binary | std::ios::trunc) << outside;
    QVERIFY(world.refreshed(std::nullopt, true));
    QVERIFY(m.externallyChanged());
    if (leaving) {
      world.prompts->answer("Save");
      m.select(beta);
    } else {
      m.save();
      QVERIFY(saveEnded());
    }
    QCOMPARE(world.count("library.save"), 1L);
    QCOMPARE(m.error(), std::optional<std::string>(kChangedOnDisk));
    QCOMPARE(m.selection(), std::optional(alpha));
    QCOMPARE(m.draft(), draft);
    QCOMPARE(m.baseline(), loaded);
    QCOMPARE(real_host::read_file(alpha), outside);

    // The draft dropped, the next skill's text is no changed one.
    world.prompts->answer("Discard Changes");
    m.select(beta);
    QCOMPARE(m.selection(), std::optional(beta));
    QVERIFY(!m.externallyChanged());
  }

  // The folder of the skill being edited renamed outside: the selection and
  // the draft follow the skill to its new folder, where both ways of saving
  // it write. Removed outside: the listing shows only what is on disk, while
  // the editor keeps the draft of the skill no longer listed. Both ways of
  // saving it are refused with the cause, not as a helper that could not
  // start; nothing is sent, no folder is made again, and the draft goes only
  // when it is discarded.
  void aDraftOfASkillMovedOrRemovedOutside_data() {
    QTest::addColumn<bool>("renamed");
    QTest::addColumn<bool>("leaving");
    QTest::newRow("renamed, saved") << true << false;
    QTest::newRow("renamed, saved before leaving") << true << true;
    QTest::newRow("removed, saved") << false << false;
    QTest::newRow("removed, saved before leaving") << false << true;
  }
  void aDraftOfASkillMovedOrRemovedOutside() {
    QFETCH(bool, renamed);
    QFETCH(bool, leaving);
    QVERIFY(openLibrary());
    auto& m = model();
    const fs::path folder = fs::path(alpha).parent_path();
    const fs::path moved = folder.parent_path() / "gamma";
    const std::string draft = m.baseline() + "Typed here.\n";
    m.setDraft(draft);
    if (renamed)
      fs::rename(folder, moved);
    else
      fs::remove_all(folder);
    QVERIFY(world.refreshed(std::nullopt, true));

    std::vector<std::string> listed;
    for (const auto& skill : m.skills()) listed.push_back(skill.id());
    std::vector<std::string> onDisk{beta};
    if (renamed) onDisk.push_back((moved / "SKILL.md").string());
    std::ranges::sort(listed);
    std::ranges::sort(onDisk);
    QCOMPARE(listed, onDisk);
    QCOMPARE(m.scopedCount(), onDisk.size());
    if (renamed) {
      const std::string now = (moved / "SKILL.md").string();
      QCOMPARE(m.selection(), std::optional(now));
      QVERIFY(!m.externallyChanged() && !m.selectionGone());
      QCOMPARE(m.draft(), draft);
      if (leaving) {
        world.prompts->answer("Save");
        m.select(beta);
      } else {
        m.save();
      }
      QVERIFY(QTest::qWaitFor([&] { return !m.savingEditor() && real_host::read_file(now) == draft; }, patience));
      QVERIFY(!m.error());
      QVERIFY(!fs::exists(folder));
      return;
    }
    QVERIFY(m.externallyChanged() && m.selectionGone());
    QCOMPARE(m.selection(), std::optional(alpha));
    QVERIFY(m.selected() && m.selected()->id() == alpha);
    QCOMPARE(m.draft(), draft);

    world.relay->clear();
    if (leaving) {
      // Asked about a draft that can't be saved: Cancel comes first (the
      // default), and the way to keep the draft is named.
      world.prompts->answer("Save");
      m.select(beta);
      const auto& asked = world.prompts->alerts.back();
      QCOMPARE(asked.buttons.front(), std::string("Cancel"));
      QVERIFY2(asked.informative.find("Copy Draft") != std::string::npos, asked.informative.c_str());
    } else {
      m.save();
      QVERIFY(!m.savingEditor());
    }
    QCOMPARE(m.error(), std::optional("the skill moved or was removed: " + folder.string() +
                                      " is no longer in your library; your draft is kept"));
    QVERIFY(!m.hostFailure());
    QCOMPARE(world.count("library.save"), 0L);
    QVERIFY(!fs::exists(folder));
    QCOMPARE(m.selection(), std::optional(alpha));
    QCOMPARE(m.draft(), draft);

    // Another listing keeps the draft and still lists no ghost.
    m.setError(std::nullopt);
    QVERIFY(world.refreshed(std::nullopt, true));
    QCOMPARE(m.skills().size(), onDisk.size());
    QCOMPARE(m.draft(), draft);
    QVERIFY(m.selected() && m.selected()->id() == alpha);

    world.prompts->answer("Discard Changes");
    m.select(beta);
    QCOMPARE(m.selection(), std::optional(beta));
    QVERIFY(!m.externallyChanged());
    QVERIFY(world.refreshed(std::nullopt, true));
    QVERIFY(!find(m.skills(), alpha));
    QVERIFY(!m.selected() || m.selected()->id() != alpha);
    QVERIFY(!fs::exists(folder));
  }

  // A draft whose SKILL.md, or folder, was swapped for a link once a listing
  // has seen it: the save says it is a link, as the host does before, sends
  // nothing, and writes nothing through the link.
  void aDraftOfASkillSwappedForALinkSaysSo_data() {
    QTest::addColumn<bool>("folderLinked");
    QTest::newRow("SKILL.md a link") << false;
    QTest::newRow("the folder a link") << true;
  }
  void aDraftOfASkillSwappedForALinkSaysSo() {
    QFETCH(bool, folderLinked);
    QVERIFY(openLibrary());
    auto& m = model();
    const fs::path folder = fs::path(alpha).parent_path();
    const fs::path elsewhere = world.sandbox.library / "elsewhere" / "alpha";
    fs::create_directories(elsewhere.parent_path());
    const std::string draft = m.baseline() + "Typed here.\n";
    m.setDraft(draft);
    if (folderLinked) {
      fs::rename(folder, elsewhere);
      fs::create_directory_symlink(elsewhere, folder);
    } else {
      fs::create_directories(elsewhere);
      fs::rename(alpha, elsewhere / "SKILL.md");
      fs::create_symlink(elsewhere / "SKILL.md", alpha);
    }
    const std::string before = real_host::read_file(elsewhere / "SKILL.md");
    QVERIFY(world.refreshed(std::nullopt, true));

    world.relay->clear();
    m.save();
    QVERIFY(world.settle());
    const std::string link = folderLinked ? std::string(ruroz::LibraryModel::folderIsLink)
                                          : std::string(ruroz::LibraryModel::skillMdIsLink);
    QCOMPARE(m.error(), std::optional("Zevaved can\u2019t save " + alpha + ": " + link +
                                      ". Nothing was saved and your draft is kept."));
    QCOMPARE(m.draft(), draft);
    QCOMPARE(real_host::read_file(elsewhere / "SKILL.md"), before);
  }

  // The same before any listing saw the folder go: the host refuses the
  // save in the engine's words, by either way of saving, and makes no folder.
  void aSaveBeforeAListingSawTheSkillGoIsRefusedByTheHost_data() {
    QTest::addColumn<bool>("leaving");
    QTest::newRow("saved") << false;
    QTest::newRow("saved before leaving") << true;
  }
  void aSaveBeforeAListingSawTheSkillGoIsRefusedByTheHost() {
    QFETCH(bool, leaving);
    QVERIFY(openLibrary());
    auto& m = model();
    const fs::path folder = fs::path(alpha).parent_path();
    const std::string draft = m.baseline() + "Typed here.\n";
    m.setDraft(draft);
    fs::remove_all(folder);
    if (leaving) {
      world.prompts->answer("Save");
      m.select(beta);
    } else {
      m.save();
      QVERIFY(saveEnded());
    }
    QCOMPARE(world.count("library.save"), 1L);
    QCOMPARE(m.error(),
             std::optional<std::string>("the skill moved or was removed: No such file or directory; your draft is kept"));
    QVERIFY(!m.hostFailure());
    QCOMPARE(m.selection(), std::optional(alpha));
    QCOMPARE(m.draft(), draft);
    QVERIFY(!fs::exists(folder));
  }

  // A SKILL.md that is not UTF-8 is listed without a text, its reason shown
  // in place of the document and of an editor; a save is refused before
  // anything is sent, and the file keeps its bytes.
  void aSkillMdThatIsNotUtf8IsShownWithItsReason() {
    const fs::path latin = world.userSkills() / "latin/SKILL.md";
    const std::string bytes = "---\nname: Latin\ndescription: Old.\n---\nCaf\xe9 cr\xe8me.\n";
    QVERIFY(openLibrary());
    auto& m = model();
    zevaved_testsupport::write_file(latin, bytes);
    QVERIFY(world.refreshed(latin.string()));
    QCOMPARE(m.selection(), std::optional(latin.string()));
    const std::string reason =
        "This SKILL.md can\u2019t be shown or edited here: SKILL.md must be UTF-8. Use another editor to fix it.";
    QCOMPARE(m.presentations().at(latin.string()).unreadable, std::optional(reason));
    QCOMPARE(find(m.skills(), latin.string())->body, std::string());
    m.setDraft("---\nname: Latin\ndescription: New.\n---\nTyped.\n");
    m.save();
    QVERIFY(saveEnded());
    QCOMPARE(m.error(), std::optional(reason));
    QCOMPARE(world.count("library.save"), 0L);
    QCOMPARE(real_host::read_file(latin), bytes);
  }

  // A skill folder that refuses writes, the superuser's too: the refusal
  // names the folder and why, where "try again" could never help; the draft
  // stays and the file keeps its text.
  void aSaveIntoAnUnwritableFolderNamesIt() {
    QVERIFY(openLibrary());
    auto& m = model();
    const std::string before = real_host::read_file(alpha);
    const fs::path folder = fs::path(alpha).parent_path();
    zevaved_testsupport::UnwritableFolder locked(folder);
    if (!locked.locked()) QSKIP("this file system lets the folder be written");
    const std::string draft = before + "Typed here.\n";
    m.setDraft(draft);
    m.save();
    QVERIFY(saveEnded());
    QCOMPARE(m.error(), std::optional("Zevaved can\u2019t write to " + folder.string() +
                                      ": the folder is read-only or locked. Nothing was saved and your draft is "
                                      "kept; make the folder writable, then save again."));
    QCOMPARE(m.draft(), draft);
    QCOMPARE(real_host::read_file(alpha), before);
  }

  // A draft whose front matter does not read and an immutable SKILL.md in
  // a folder that takes writes: each refusal names the file and its cause
  // in the host's words or the app's, never "try again"; the draft stays,
  // the file keeps its text and no earlier version is kept for it.
  void aRefusedSaveNamesItsCause() {
    QVERIFY(openLibrary());
    auto& m = model();
    const std::string before = real_host::read_file(alpha);
    const std::string draft = "x" + before + "Typed here.\n";
    m.setDraft(draft);
    m.save();
    QVERIFY(saveEnded());
    QCOMPARE(m.error(), std::optional("Zevaved can\u2019t save " + alpha +
                                      ": SKILL.md needs front matter between --- lines with non-empty name and "
                                      "description. Nothing was saved and your draft is kept."));
    QCOMPARE(m.draft(), draft);
    QCOMPARE(real_host::read_file(alpha), before);

    zevaved_testsupport::UnwritableFolder locked{fs::path(alpha)};
    if (!locked.locked()) QSKIP("only the superuser can make a file immutable");
    const std::string fixed = before + "Typed here.\n";
    m.setDraft(fixed);
    m.save();
    QVERIFY(saveEnded());
    QCOMPARE(m.error(), std::optional("Zevaved can\u2019t write to " + alpha +
                                      ": the file is read-only or locked. Nothing was saved and your draft is kept; "
                                      "make the file writable, then save again."));
    QCOMPARE(m.draft(), fixed);
    QCOMPARE(real_host::read_file(alpha), before);
    QCOMPARE(world.count("library.save"), 2L);
  }

  // Each cause the host gives a refused save becomes its sentence, with the
  // file named; a full disk is said as such whatever the code.
  void saveRefusalsNameEveryCauseTheHostGives() {
    using ruroz::EngineError;
    using ruroz::JSONValue;
    const auto refusal = [](const char* code, const char* message, const char* reason) {
      return EngineError::host(code, message, false, std::nullopt, JSONValue::object({{"reason", reason}}));
    };
    struct Case {
      const char* what;
      EngineError error;
      std::string text;
    };
    const std::string kept = ". Nothing was saved and your draft is kept.";
    const Case cases[] = {
        {"full disk", refusal("internal", "internal error: /s/SKILL.md: No space left on device", "disk_full"),
         "Zevaved can\u2019t save /s/notes.md: the disk is full (or your disk quota is used up). Nothing was saved "
         "and your draft is kept; free some space, then save again."},
        {"link", refusal("invalid_input", "invalid input: this SKILL.md is a link; edit the file it points to", "link"),
         "Zevaved can\u2019t save /s/notes.md: this SKILL.md is a link; edit the file it points to" + kept},
        {"front matter", refusal("invalid_input", "invalid input: SKILL.md needs front matter", "invalid_front_matter"),
         "Zevaved can\u2019t save /s/notes.md: SKILL.md needs front matter" + kept},
        {"immutable file", refusal("invalid_input", "invalid input: /s/notes.md cannot be written", "unwritable_file"),
         "Zevaved can\u2019t write to /s/notes.md: the file is read-only or locked. Nothing was saved and your "
         "draft is kept; make the file writable, then save again."},
        {"locked folder", refusal("invalid_input", "invalid input: /s cannot be written", "unwritable"),
         "Zevaved can\u2019t write to /s: the folder is read-only or locked. Nothing was saved and your draft is "
         "kept; make the folder writable, then save again."},
        {"folder link",
         refusal("invalid_input",
                 "invalid input: this skill's folder is a link; edit the skill in the folder it points to", "link"),
         "Zevaved can\u2019t save /s/notes.md: this skill's folder is a link; edit the skill in the folder it points "
         "to" + kept},
        {"moved or removed",
         EngineError::host("review_stale", "review is stale: the skill moved or was removed: No such file or directory",
                           false),
         "the skill moved or was removed: No such file or directory; your draft is kept"},
        {"another reason", refusal("invalid_input", "invalid input: x", "managed"),
         EngineError::hostMessage("invalid_input")},
    };
    for (const auto& c : cases)
      QVERIFY2(ruroz::LibraryModel::saveRefusalText(c.error, "/s", "notes.md") == c.text,
               (std::string(c.what) + ": " + ruroz::LibraryModel::saveRefusalText(c.error, "/s", "notes.md")).c_str());
  }

  // A draft the host would not send back whole is refused plainly, with
  // its size and the limit; the draft and the file stay.
  void aDraftOverTheDocumentLimitIsRefusedPlainly() {
    QVERIFY(openLibrary());
    auto& m = model();
    const std::string before = real_host::read_file(alpha);
    const std::string text = "---\nname: Alpha\ndescription: Long.\n---\n" + std::string(600000, 'w');
    m.setDraft(text);
    m.save();
    QVERIFY(saveEnded());
    QCOMPARE(m.error(), std::optional<std::string>("This SKILL.md would be too large to open again: it is 586.0 KiB, "
                                                   "and the limit is 512 KiB. Nothing was saved; your draft is kept."));
    QCOMPARE(m.draft(), text);
    QCOMPARE(real_host::read_file(alpha), before);
  }

  void renameSelectsTheNewPath_data() {
    QTest::addColumn<QString>("typed");  // empty: the field is left as it came
    QTest::addColumn<QString>("folder");
    QTest::newRow("a new name") << "Gamma Notes" << "gamma-notes";
    QTest::newRow("the name unchanged") << "" << "alpha";
  }
  void renameSelectsTheNewPath() {
    QFETCH(QString, typed);
    QFETCH(QString, folder);
    QVERIFY(openLibrary());
    auto& m = model();
    world.prompts->answer("Rename", typed.isEmpty() ? std::nullopt : std::optional(typed.toStdString()));
    m.renameSelected();

    const auto& alert = world.prompts->alerts.back();
    QCOMPARE(alert.message, std::string("Rename skill"));
    QCOMPARE(alert.informative, std::string("Renames the folder and frontmatter name, updates direct agent links, "
                                            "and saves a full backup."));
    QCOMPARE(alert.buttons, (std::vector<std::string>{"Rename", "Cancel"}));
    QVERIFY(alert.accessory ==
            (ruroz::AlertAccessory{ruroz::AlertAccessory::Kind::textField, "Alpha", 380, 26, 0}));

    QVERIFY(relisted());
    const auto requests = world.relay->requests();
    const auto rename = std::ranges::find_if(requests, [](const auto& r) { return r.first == "library.rename"; });
    QVERIFY(rename != requests.end());
    const std::string sent = typed.isEmpty() ? std::string("Alpha") : typed.toStdString();
    QCOMPARE(rename->second["name"].string(), std::optional(sent));
    QVERIFY2(!m.error(), m.error().value_or("").c_str());
    const std::string renamed = (world.userSkills() / folder.toStdString() / "SKILL.md").string();
    QCOMPARE(m.selection(), std::optional(renamed));
    QVERIFY(find(m.skills(), renamed));
    QVERIFY(fs::exists(renamed));
  }

  // A rename reply that names no folder leaves nothing to select: the
  // listing keeps the skill that was selected.
  void renameReplyWithoutAFolderKeepsTheSelection() {
    QVERIFY(openScripted());
    auto& m = model();
    world.prompts->answer("Rename", "Gamma");
    m.renameSelected();
    QVERIFY(QTest::qWaitFor([&] { return scriptedCount("library.list") == 2 && !m.scanInFlight(); }, patience));
    QCOMPARE(scriptedCount("library.rename"), 1L);
    QVERIFY(!m.error());
    QCOMPARE(m.selection(), std::optional(alpha));
  }

  void removeCancelledOrClosedChangesNothing_data() {
    QTest::addColumn<QString>("button");  // empty: the alert is closed
    QTest::newRow("cancelled") << "Cancel";
    QTest::newRow("closed") << "";
  }
  void removeCancelledOrClosedChangesNothing() {
    QFETCH(QString, button);
    QVERIFY(openLibrary());
    auto& m = model();
    const auto skills = m.skills();
    world.prompts->answer(button.toStdString());
    m.removeSelected();

    const auto& alert = world.prompts->alerts.back();
    QCOMPARE(alert.message, std::string("Remove Alpha?"));
    QCOMPARE(alert.informative, std::string("Moves the skill and its files to Recently removed and takes away its "
                                            "agent links. You can restore it from the filter menu or Settings."));
    QCOMPARE(alert.buttons, (std::vector<std::string>{"Cancel", "Remove Skill"}));
    QTest::qWait(300);
    QVERIFY(world.relay->methods().empty());
    QVERIFY(m.skills() == skills);
    QCOMPARE(m.selection(), std::optional(alpha));
    QVERIFY(fs::exists(alpha));
  }

  void removeConfirmedRefreshesWithoutTheSkill() {
    QVERIFY(openLibrary());
    auto& m = model();
    world.prompts->answer("Remove Skill");
    m.removeSelected();
    QVERIFY(relisted());
    QCOMPARE(world.count("library.remove"), 1L);
    QVERIFY2(!m.error(), m.error().value_or("").c_str());
    QVERIFY(!find(m.skills(), alpha));
    QVERIFY(!fs::exists(alpha));
    QCOMPARE(m.selection(), std::optional(beta));
  }

  // A removal whose answer was lost when the helper stopped may have been
  // made: it says so, not that nothing changed, and the library is read
  // again, as that sentence promises.
  void removeWhoseAnswerWasLostSaysItMayHaveFinishedAndRelists() {
    QVERIFY(openScripted([](const std::string& method, const JSONValue&) {
      return method == "library.remove" ? scripted_host::droppedReply() : JSONValue();
    }));
    auto& m = model();
    const long listings = scriptedCount("library.list");
    world.prompts->answer("Remove Skill");
    m.removeSelected();
    QVERIFY(QTest::qWaitFor([&] { return m.error().has_value(); }, patience));
    QCOMPARE(*m.error(), std::string("The connection to Zevaved\u2019s helper was interrupted. The change may have "
                                     "finished; Zevaved is checking its current state rather than repeating it."));
    QVERIFY(QTest::qWaitFor([&] { return scriptedCount("library.list") > listings && !m.scanInFlight(); }, patience));
  }

  // A skill whose folder lies outside the library, reached through a link in
  // Claude's folder: the confirmation names where its files are, and the
  // removal takes away the link and leaves the files there.
  void removeALinkedSkillNamesWhereItsFilesStay() {
    QVERIFY(openLibrary());
    auto& m = model();
    World::writeSkill(world.sandbox.root / "elsewhere", "linked", "Linked", "Mine.");
    const fs::path outside = fs::canonical(world.sandbox.root / "elsewhere/linked");
    const fs::path entry = world.sandbox.library / ".claude/skills/linked";
    fs::create_directories(entry.parent_path());
    fs::create_directory_symlink(outside, entry);
    const std::string linked = (outside / "SKILL.md").string();
    QVERIFY(world.refreshed(linked));
    QCOMPARE(m.selection(), std::optional(linked));
    world.relay->clear();

    world.prompts->answer("Remove Skill");
    m.removeSelected();
    const auto& alert = world.prompts->alerts.back();
    QCOMPARE(alert.message, std::string("Remove Linked?"));
    QCOMPARE(alert.informative, "Takes away its agent links and leaves its files where they are, in " +
                                    outside.string() +
                                    ", outside your library. You can restore the links from the filter menu or "
                                    "Settings.");
    QVERIFY(relisted());
    QCOMPARE(world.count("library.remove"), 1L);
    QVERIFY2(!m.error(), m.error().value_or("").c_str());
    QVERIFY(!find(m.skills(), linked));
    QVERIFY(!fs::exists(fs::symlink_status(entry)));
    QVERIFY(fs::exists(outside / "SKILL.md"));
  }

  void withoutAHostClient() {
    struct Case {
      const char* name;
      bool withRecord;
      const char* button;  // answers the operation's alert
      void (ruroz::LibraryModel::*operation)();
      bool reported;
    };
    const Case cases[] = {
        {"save", true, "", &ruroz::LibraryModel::save, true},
        // A skill the host has no record of is not saved, silently.
        {"save without a record", false, "", &ruroz::LibraryModel::save, false},
        {"rename", false, "Rename", &ruroz::LibraryModel::renameSelected, true},
        {"remove", false, "Remove Skill", &ruroz::LibraryModel::removeSelected, true},
    };
    const std::string missing = ruroz::userText(ruroz::EngineError::bundledHostMissing());
    for (const auto& c : cases) {
      auto& m = offlineModel(c.withRecord);
      if (*c.button) world.prompts->answer(c.button);
      (m.*c.operation)();
      QVERIFY2(m.hostFailure() == (c.reported ? std::optional(missing) : std::nullopt), c.name);
      QVERIFY2(m.hostNeedsReinstall() == c.reported, c.name);
      QVERIFY2(!m.savingEditor() && !m.error(), c.name);
      QVERIFY2(world.prompts->answers.empty(), c.name);
    }
  }

  void forkAsksTheGuardFirst() {
    struct Case {
      const char* name;
      bool edited;
      const char* answer;  // to "Save your changes?"; empty: not asked
      bool forked;
    };
    const Case cases[] = {
        {"clean editor", false, "", true},
        {"edits kept", true, "Cancel", false},
        {"edits discarded", true, "Discard Changes", true},
    };
    for (const auto& c : cases) {
      auto& m = offlineModel(true);
      const std::string loaded = m.baseline();
      if (c.edited) m.setDraft(loaded + "Edited.\n");
      const std::string draft = m.draft();
      const auto asked = world.prompts->alerts.size();
      if (*c.answer) world.prompts->answer(c.answer);
      m.fork();
      QVERIFY2(world.prompts->alerts.size() == asked + (*c.answer ? 1 : 0), c.name);
      QVERIFY2(m.forkEditor().has_value() == c.forked, c.name);
      if (c.forked) QCOMPARE(m.forkEditor()->id(), alpha);
      QCOMPARE(m.draft(), c.forked ? loaded : draft);
    }
    // Nothing selected: nothing to copy.
    auto& m = offlineModel(true);
    m.setSelection(std::nullopt);
    m.fork();
    QVERIFY(!m.forkEditor());
  }
};

RUROZ_TEST(ModelSkillActionsTest)
#include "model_skill_actions_test.moc"

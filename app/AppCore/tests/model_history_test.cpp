// Fetching the selected skill's edit history: the host's order and dates,
// one text after another, nothing opened when any call fails, and the
// cases that fetch nothing. The host is a scripted one, so a failure can be
// placed on one exact call.
#include <QTest>
#include <string>

#include "model_world.h"
#include "qtest_main.h"
#include "scripted_host.h"

using model_world::patience;
using model_world::World;
using ruroz::JSONValue;
using namespace std::chrono_literals;

namespace {

constexpr const char* kAlpha = "/library/alpha/SKILL.md";

// The reply to library.revisions: the ids in order, each saved a minute
// after the one before.
JSONValue revisionList(const std::vector<std::string>& ids) {
  JSONValue::Array items;
  std::int64_t savedAt = 1'700'000'000'000;
  for (const auto& id : ids) {
    items.push_back(JSONValue::object({{"revisionId", id}, {"savedAt", savedAt}}));
    savedAt += 60'000;
  }
  return JSONValue::object({{"revisions", items}});
}

}  // namespace

class ModelHistoryTest : public QObject {
  Q_OBJECT

  World world;
  std::unique_ptr<scripted_host::ScriptedHost> scripted;
  std::string failing;  // the revision whose text the host refuses

  // A scripted host listing Alpha; every revision's text is "Text of <id>".
  bool openScripted(const std::vector<std::string>& ids) {
    scripted = std::make_unique<scripted_host::ScriptedHost>([this](const std::string& method, const JSONValue& params) {
      if (method != "library.revision.read") return JSONValue();
      const std::string id = params["revisionId"].string().value_or("");
      if (id == failing) return scripted_host::errorReply("io_error", "The revision could not be read.");
      return JSONValue::object({{"result", JSONValue::object({{"text", "Text of " + id}})}});
    });
    scripted->results["library.list"] = JSONValue::object(
        {{"skills", JSONValue::array({JSONValue::object({{"id", "alpha"},
                                                          {"skillFile", kAlpha},
                                                          {"name", "Alpha"},
                                                          {"agents", JSONValue::array({"codex"})}})})}});
    scripted->results["library.read"] = JSONValue::object({{"text", "Body.\n"}, {"revision", "r0"}});
    scripted->results["library.revisions"] = revisionList(ids);
    world.makeModel(scripted->newClient());
    return world.refreshed(kAlpha) && world.model->selection() == std::optional<std::string>(kAlpha);
  }

  // The history methods the host was asked, in order, with the revision id
  // of each text read.
  std::vector<std::string> historyCalls() {
    std::vector<std::string> out;
    for (const auto& [method, params] : scripted->requests()) {
      if (method == "library.revisions") out.push_back(method);
      if (method == "library.revision.read") out.push_back(params["revisionId"].string().value_or("?"));
    }
    return out;
  }

 private slots:
  void init() {
    world.setUp();
    failing.clear();
  }
  void cleanup() {
    world.tearDown();  // the model's client goes before the scripted host
    scripted.reset();
  }

  void fetchesEveryTextInTheHostsOrder() {
    struct Case {
      const char* name;
      std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"none", {}},
        {"three, not sorted", {"r3", "r1", "r2"}},
    };
    for (const auto& c : cases) {
      QVERIFY(openScripted(c.ids));
      auto& m = *world.model;
      m.history();
      QVERIFY2(QTest::qWaitFor([&] { return m.showHistory(); }, patience), c.name);
      std::vector<std::string> calls{"library.revisions"};
      calls.insert(calls.end(), c.ids.begin(), c.ids.end());
      QVERIFY2(historyCalls() == calls, c.name);
      QCOMPARE(m.revisions().size(), c.ids.size());
      for (std::size_t i = 0; i < c.ids.size(); ++i) {
        const auto& revision = m.revisions()[i];
        QCOMPARE(revision.id(), "/host-revisions/" + c.ids[i]);
        QCOMPARE(revision.text, "Text of " + c.ids[i]);
        QVERIFY(revision.date == ruroz::Date(1'700'000'000'000ms + std::chrono::minutes(i)));
      }
      QVERIFY2(!m.error(), c.name);
      cleanup();
      init();
    }
  }

  // The list so far is dropped: the sheet never opens with part of it.
  void aFailedTextOpensNothing() {
    QVERIFY(openScripted({"r1", "r2", "r3", "r4", "r5"}));
    auto& m = *world.model;
    const std::vector<ruroz::Revision> earlier{ruroz::Revision::presenting("old", {}, "Old text")};
    m.setRevisions(earlier);
    failing = "r3";
    m.history();
    QVERIFY(QTest::qWaitFor([&] { return m.error().has_value(); }, patience));
    const auto refusal = ruroz::HostLibrary(scripted->client()).revisionText({.id = "alpha"}, "r3");
    QVERIFY(!refusal);
    QCOMPARE(m.error(), std::optional(ruroz::userText(refusal.error())));
    // Nothing is asked after the failure (the last read is the test's own).
    QVERIFY(historyCalls() == (std::vector<std::string>{"library.revisions", "r1", "r2", "r3", "r3"}));
    QVERIFY(m.revisions() == earlier);
    QVERIFY(!m.showHistory());
    QVERIFY(!m.hostFailure());
  }

  void fetchesNothingWithoutASkillRecordOrClient() {
    struct Case {
      const char* name;
      bool selected;
      bool withRecord;
      bool client;
      bool reported;  // as the missing host program
    };
    const Case cases[] = {
        {"no skill selected", false, true, true, false},
        {"no host record", true, false, true, false},
        {"no host client", true, true, false, true},
    };
    const std::string missing = ruroz::userText(ruroz::EngineError::bundledHostMissing());
    for (const auto& c : cases) {
      QVERIFY(openScripted({"r1"}));
      if (!c.client) world.makeModel(World::Host::none);
      auto& m = *world.model;
      ruroz::Skill skill;
      skill.file = kAlpha;
      skill.name = "Alpha";
      m.setSkills({skill});
      m.hostRecords().clear();
      if (c.withRecord) m.hostRecords()[kAlpha] = ruroz::HostLibrary::Record{.id = "alpha"};
      m.setSelection(c.selected ? std::optional<std::string>(kAlpha) : std::nullopt);
      m.history();
      QTest::qWait(200);
      QVERIFY2(historyCalls().empty(), c.name);
      QVERIFY2(!m.showHistory() && m.revisions().empty() && !m.error(), c.name);
      QVERIFY2(m.hostFailure() == (c.reported ? std::optional(missing) : std::nullopt), c.name);
      cleanup();
      init();
    }
  }
};

RUROZ_TEST(ModelHistoryTest)
#include "model_history_test.moc"

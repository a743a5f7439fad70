// JSON forms of the skill records: key order, omitted optionals, and the
// strict reading that refuses a missing or mistyped required key.
#include <QTest>

#include "qtest_main.h"
#include "ruroz_skill_core/agent_records.h"
#include "ruroz_skill_core/skill_records.h"

using ruroz::JSONValue;
using ruroz::RemovedSkill;
using ruroz::SkillAgentSelection;
using ruroz::SkillIdentity;

namespace {

JSONValue parsedValue(const std::string& text) { return JSONValue::parse(text).value(); }

// The object with `key` set to `value` (null removes it).
JSONValue withValue(JSONValue object, const std::string& key, JSONValue value) {
  auto members = *object.asObject();
  if (value.isNull())
    members.erase(key);
  else
    members[key] = std::move(value);
  return JSONValue(std::move(members));
}

}  // namespace

class SkillRecordsTest : public QObject {
  Q_OBJECT

 private slots:
  void identity() {
    const auto host = SkillIdentity::fromHost("L1", "/h/.agents/skills/pdf");
    QCOMPARE(host.toJSON(), std::string(R"({"schemaVersion":1,"id":"L1","path":"/h/.agents/skills/pdf",)"
                                        R"("folderInstance":"","archived":false})"));
    QCOMPARE(SkillIdentity::read(parsedValue(host.toJSON())), host);
    SkillIdentity copy{2, "L2", "L1", "/p", "ino:7", true};
    QCOMPARE(copy.toJSON(), std::string(R"({"schemaVersion":2,"id":"L2","copiedFrom":"L1","path":"/p",)"
                                        R"("folderInstance":"ino:7","archived":true})"));
    QCOMPARE(SkillIdentity::read(parsedValue(copy.toJSON())), copy);

    const JSONValue good = parsedValue(host.toJSON());
    struct Case {
      const char* key;
      JSONValue value;
      bool reads;
    };
    const Case cases[] = {
        {"folderInstance", nullptr, false}, {"archived", "false", false}, {"schemaVersion", 1.5, false},
        {"id", 7, false},                   {"copiedFrom", 3, false},     {"copiedFrom", "L0", true},
        {"unknown", "x", true},             {"path", nullptr, false},
    };
    for (const auto& c : cases)
      QVERIFY2(SkillIdentity::read(withValue(good, c.key, c.value)).has_value() == c.reads, c.key);
    QVERIFY(!(SkillIdentity::fromHost("L1", "/a") == SkillIdentity::fromHost("L1", "/b")));
  }

  void agentSelection() {
    const SkillAgentSelection s{true, false};
    QCOMPARE(s.toJSON(), std::string(R"({"claude":true,"codex":false})"));
    QCOMPARE(SkillAgentSelection::read(parsedValue(s.toJSON())), s);
    QVERIFY(!SkillAgentSelection::read(parsedValue(R"({"claude":true})")));
    QVERIFY(!SkillAgentSelection::read(parsedValue(R"({"claude":true,"codex":0})")));
    QVERIFY(!SkillAgentSelection::read(parsedValue("[]")));
  }

  void removedSkill() {
    const auto date = ruroz::fromReferenceSeconds(800000000.5);
    const auto host = RemovedSkill::presenting("r1", "PDF", "/h/.agents/skills/pdf", date);
    QCOMPARE(host.toJSON(), std::string(R"({"id":"r1","name":"PDF","original":"/h/.agents/skills/pdf",)"
                                        R"("links":{},"date":800000000.5})"));
    QCOMPARE(RemovedSkill::read(parsedValue(host.toJSON())), host);
    RemovedSkill linked = host;
    linked.links = {{"/h/.claude/skills/pdf", "/h/.agents/skills/pdf"}};
    linked.stableID = "L1";
    QVERIFY(linked.toJSON().ends_with(R"("date":800000000.5,"stableID":"L1"})"));
    QCOMPARE(RemovedSkill::read(parsedValue(linked.toJSON())), linked);

    const JSONValue good = parsedValue(host.toJSON());
    struct Case {
      const char* key;
      JSONValue value;
      bool reads;
    };
    const Case cases[] = {
        {"links", nullptr, false},
        {"links", JSONValue::object({{"a", 1}}), false},
        {"links", JSONValue::array(), false},
        {"date", nullptr, false},
        {"date", "2020-01-01", false},
        {"name", nullptr, false},
        {"stableID", false, false},
    };
    for (const auto& c : cases)
      QVERIFY2(RemovedSkill::read(withValue(good, c.key, c.value)).has_value() == c.reads, c.key);
  }

  void catalogSkill() {
    const ruroz::CatalogSkill plain{"PDF", "Reads PDFs", "o/r", "skills/pdf", "main", "o", std::nullopt, std::nullopt};
    QCOMPARE(plain.id(), std::string("o/r/skills/pdf"));
    QCOMPARE(plain.toJSONValue().asObject()->size(), 6u);
    QCOMPARE(ruroz::CatalogSkill::read(plain.toJSONValue()), plain);
    auto licensed = plain;
    licensed.license = "MIT";
    QCOMPARE(ruroz::CatalogSkill::read(licensed.toJSONValue()), licensed);
    QVERIFY(!ruroz::CatalogSkill::read(withValue(plain.toJSONValue(), "author", nullptr)));
    QVERIFY(!ruroz::CatalogSkill::read(withValue(plain.toJSONValue(), "license", 3)));
    QVERIFY(!ruroz::CatalogSkill::read(withValue(plain.toJSONValue(), "ref", nullptr)));
    QCOMPARE(ruroz::CatalogSkill::read(parsedValue(
                 R"({"name":"PDF","summary":"Reads PDFs","repository":"o/r","folder":"skills/pdf","ref":"main",)"
                 R"("author":"o","license":null,"compatibility":null,"extra":1})")),
             plain);
    auto renamed = plain;
    renamed.name = "Other";
    QCOMPARE(renamed.id(), plain.id());
    QVERIFY(renamed != plain);
  }

  void trackedSource() {
    using ruroz::TrackedSource;
    QCOMPARE(TrackedSource::read(parsedValue(R"({"source":"o/r"})")), TrackedSource{.source = "o/r"});
    QCOMPARE(TrackedSource::read(parsedValue(R"({"source":"","ref":null,"groupId":"g","other":true})")),
             (TrackedSource{.source = "", .groupId = "g"}));
    QVERIFY(!TrackedSource::read(parsedValue(R"({"repository":"o/r"})")));
    QVERIFY(!TrackedSource::read(parsedValue(R"({"source":null})")));
    QVERIFY(!TrackedSource::read(parsedValue(R"({"source":"s","folder":2})")));
    const TrackedSource full{"s", "yes", "Codex", "p@m", "pf", "o/r", "f", "main", "P", "https://x/u/p", "g", "k"};
    QCOMPARE(TrackedSource::read(full.toJSONValue()), full);
    QCOMPARE(full.toJSONValue().asObject()->size(), 12u);
    QCOMPARE(TrackedSource{.source = "s"}.toJSONValue(), parsedValue(R"({"source":"s"})"));
  }

  void sharedBy() {
    struct Case {
      std::optional<std::string> profile, publisher, expected;
    };
    const Case cases[] = {
        {"https://zevaved.example/u/sample", "Someone", "@sample"},
        {"https://zevaved.example/u/sample/", std::nullopt, "@sample"},
        {"/u/sample", std::nullopt, "@sample"},
        {"https://zevaved.example/u/sample/skills", "Someone", "Someone"},
        {"https://zevaved.example/user/sample", "Someone", "Someone"},
        {"https://zevaved.example/sample", "Someone", "Someone"},
        {"u/sample", "Someone", "Someone"},
        {"https://zevaved.example/u/sample/skills", "", std::nullopt},
        {"https://zevaved.example/sample", std::nullopt, std::nullopt},
        {std::nullopt, "Someone", "Someone"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
      const ruroz::TrackedSource source{.source = "", .publisher = c.publisher, .publisherProfile = c.profile};
      QCOMPARE(source.sharedBy(), c.expected);
    }
  }

  void agentsAndPlugins() {
    using ruroz::AgentTool;
    QCOMPARE(ruroz::executable(AgentTool::codex), std::string_view("codex"));
    QCOMPARE(ruroz::rawValue(AgentTool::codex), std::string_view("Codex"));
    QVERIFY(!ruroz::agentToolFrom("codex") && ruroz::agentToolFrom("Claude") == AgentTool::claude);
    QCOMPARE(ruroz::hostAction(ruroz::PluginAction::remove), std::string_view("remove"));
    QCOMPARE(ruroz::pluginActionFrom("Uninstall"), std::optional(ruroz::PluginAction::remove));
    QVERIFY(!ruroz::pluginActionFrom("remove"));

    ruroz::AgentPlugin p{AgentTool::claude, "lint", "Lint", "1.0", true, true, "user", false, "github", "", "", "/p"};
    QCOMPARE(p.marketplace(), std::string());
    QCOMPARE(p.id(), std::string("Claude:lint:user"));
    p.selector = "p@m1@m2";
    QCOMPARE(p.marketplace(), std::string("m1@m2"));
    auto back = ruroz::AgentPlugin::read(p.toJSONValue());
    QVERIFY(back && back->toJSONValue() == p.toJSONValue());
    QVERIFY(!ruroz::AgentPlugin::read(withValue(p.toJSONValue(), "localPath", nullptr)));
    QVERIFY(!ruroz::AgentPlugin::read(withValue(p.toJSONValue(), "agent", "claude")));

    using Check = ruroz::PluginUpdateCheck;
    const Check check{p, Check::Status::current, std::nullopt, "Up to date."};
    QVERIFY(!check.toJSONValue().asObject()->contains("latestVersion"));
    auto read = Check::read(check.toJSONValue());
    QVERIFY(read && read->toJSONValue() == check.toJSONValue() && read->id() == p.id());
    QVERIFY(Check::read(withValue(check.toJSONValue(), "latestVersion", "2")).value().latestVersion == "2");
    QVERIFY(!Check::read(withValue(check.toJSONValue(), "status", "Current")));
    QVERIFY(!Check::read(withValue(check.toJSONValue(), "status", 1)));
    QVERIFY(!Check::read(withValue(check.toJSONValue(), "plugin", withValue(p.toJSONValue(), "scope", nullptr))));

    QCOMPARE((ruroz::MarketplaceSource{AgentTool::codex, "tools", "", "", true}.id()), std::string("Codex:tools"));
    QCOMPARE(ruroz::marketplaceActionFrom("refresh"), std::optional(ruroz::MarketplaceAction::refresh));
    QVERIFY(!ruroz::marketplaceActionFrom("Remove"));
  }
};

RUROZ_TEST(SkillRecordsTest)
#include "skill_records_test.moc"

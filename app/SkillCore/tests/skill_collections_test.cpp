// Collections: membership rules and overrides, Collections.json, and the
// plugin-cache copies with their sources and versions.
#include "ruroz_skill_core/skill_collections.h"

#include <QTemporaryDir>
#include <QTest>
#include <fstream>

#include "qtest_main.h"
#include "ruroz_skill_core/plugin_source.h"
#include "test_files.h"

using ruroz::CollectionStore;
using ruroz::Skill;
using ruroz::SkillCollection;
using ruroz_test::read_file;
using ruroz_test::entries;
namespace fs = std::filesystem;

namespace {

Skill skill(const char* name, const char* summary = "", const char* file = "/h/.agents/skills/x/SKILL.md") {
  Skill s;
  s.file = file;
  s.name = name;
  s.summary = summary;
  return s;
}

}  // namespace

class SkillCollectionsTest : public QObject {
  Q_OBJECT

 private slots:
  void membership() {
    const auto builtIn = SkillCollection::defaults();
    const SkillCollection& cloudflare = builtIn[0];
    const SkillCollection& vercel = builtIn[1];
    const SkillCollection& documents = builtIn[2];
    struct Case {
      const SkillCollection& collection;
      Skill skill;
      bool in;
    };
    const Case cases[] = {
        {cloudflare, skill("Cloudflare Workers"), true},
        {cloudflare, skill("wrangler"), true},
        {cloudflare, skill("wrangler-tools"), false},
        {cloudflare, skill("wrangler-tools", "Deploys to CLOUDFLARE pages"), true},
        {vercel, skill("vercel-deploy"), true},
        {vercel, skill("vercel"), false},
        {vercel, skill("vercel", "Ships to vercel"), true},
        {documents, skill("PDF"), true},
        {documents, skill("Artifact-Template-Letter"), true},
        {documents, skill("pdf-tools"), false},
        {documents, skill("google-workspace"), true},
        {documents, skill("notes", "Writes pdf documents"), false},  // the summary is not looked at
    };
    for (const auto& c : cases) QVERIFY2(c.collection.contains(c.skill) == c.in, c.skill.name.c_str());

    const Skill pdf = skill("pdf", "", "/h/.claude/skills/pdf/SKILL.md");
    SkillCollection kept = documents;
    kept.overrides[pdf.file.string()] = false;
    QVERIFY(!kept.contains(pdf));
    QVERIFY(kept.contains(skill("pdf")));  // the override names one copy only
    SkillCollection chosen{"mine", "Mine", std::nullopt, {{pdf.file.string(), true}}};
    QVERIFY(chosen.contains(pdf));
    QVERIFY(!chosen.contains(skill("pdf")));
    const SkillCollection oddRule{"x", "X", "Cloudflare", {}};
    QVERIFY(!oddRule.contains(skill("cloudflare")));  // rule texts compare exactly
  }

  void storeRoundTrip() {
    QTemporaryDir dir;
    const fs::path support = fs::path(dir.path().toStdString()) / "new/Ruroz";
    const auto store = CollectionStore::inSupport(support);
    QCOMPARE(store.file(), support / "Collections.json");
    auto absent = store.load();
    QVERIFY(absent && *absent == SkillCollection::defaults());
    QCOMPARE(absent->size(), 3u);
    QVERIFY(!fs::exists(support));  // nothing written

    QVERIFY(store.save(*absent));
    QCOMPARE(store.load().value(), SkillCollection::defaults());

    const std::vector<SkillCollection> mine{
        {"mine", "Mine", std::nullopt, {{"/h/b/SKILL.md", true}, {"/h/a/SKILL.md", false}}}};
    QVERIFY(store.save(mine));
    QCOMPARE(read_file(store.file()), std::string("[\n"
                                                 "  {\n"
                                                 "    \"id\": \"mine\",\n"
                                                 "    \"name\": \"Mine\",\n"
                                                 "    \"overrides\": {\n"
                                                 "      \"/h/a/SKILL.md\": false,\n"
                                                 "      \"/h/b/SKILL.md\": true\n"
                                                 "    }\n"
                                                 "  }\n"
                                                 "]"));
    QCOMPARE(store.load().value(), mine);
    QVERIFY(store.save({}));
    QCOMPARE(read_file(store.file()), std::string("[]"));
    QVERIFY(store.load().value().empty());  // an empty list is not the built-ins
    QCOMPARE(entries(support), std::vector<std::string>{"Collections.json"});
  }

  void storeReading() {
    struct Case {
      const char* text;
      bool loads;
    };
    const Case cases[] = {
        {R"([{"id":"a","name":"A","overrides":{},"rule":null,"later":[1]}])", true},
        {R"([{"id":"a","name":"A","rule":"vercel","overrides":{"/x":true}}])", true},
        {R"([{"id":"a","name":"A"}])", false},
        {R"([{"id":"a","name":"A","overrides":{"/x":1}}])", false},
        {R"([{"id":"a","name":"A","overrides":[]}])", false},
        {R"([{"id":"a","name":"A","rule":7,"overrides":{}}])", false},
        {R"([{"name":"A","overrides":{}}])", false},
        {R"({"id":"a","name":"A","overrides":{}})", false},
        {"[", false},
        {"", false},
    };
    for (const auto& c : cases) {
      QTemporaryDir dir;
      const fs::path support = dir.path().toStdString();
      std::ofstream(support / "Collections.json") << c.text;
      auto loaded = CollectionStore::inSupport(support).load();
      QVERIFY2(loaded.has_value() == c.loads, c.text);
      if (c.loads) continue;
      // A damaged file is set aside whole and named; the next save writes anew.
      auto names = entries(support);
      QVERIFY2(names.size() == 1 && names[0].starts_with("Collections.json.damaged-"), c.text);
      QVERIFY2(loaded.error().message.find(names[0]) != std::string::npos, c.text);
      QCOMPARE(read_file(support / names[0]), std::string(c.text));
      QVERIFY(CollectionStore::inSupport(support).save(SkillCollection::defaults()));
      QCOMPARE(CollectionStore::inSupport(support).load().value(), SkillCollection::defaults());
    }
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / "c.json";
    std::ofstream(file) << R"([{"id":"a","name":"A","overrides":{},"rule":null}])";
    auto loaded = CollectionStore(file).load();
    QVERIFY(loaded && loaded->size() == 1 && !(*loaded)[0].rule);
    QVERIFY(CollectionStore(file).save(*loaded));
    QVERIFY(read_file(file).find("rule") == std::string::npos);
  }

  void pluginCopies() {
    using ruroz::PluginSource;
    struct Case {
      const char* file;
      std::optional<PluginSource> source;
      std::set<std::string> browsing;
      std::optional<std::string> version;
    };
    const std::set<std::string> own{"Claude skills", "Shared library"};
    const Case cases[] = {
        {"/h/.claude/plugins/cache/acme/pdf/1.2.0/skills/pdf/SKILL.md",
         PluginSource{"Claude", "acme", "pdf"},
         {"pdf \u00B7 Claude / acme"},
         "1.2.0"},
        {"/h/.codex/plugins/cache/tools/lint/9f2c/SKILL.md",
         PluginSource{"Codex", "tools", "lint"},
         {"lint \u00B7 Codex / tools"},
         "9f2c"},
        // The version follows the plugin's own cache folder, not an earlier one.
        {"/var/cache/u/.claude/plugins/cache/acme/pdf/2.0/SKILL.md",
         PluginSource{"Claude", "acme", "pdf"},
         {"pdf \u00B7 Claude / acme"},
         "2.0"},
        {"/h/.codex/.claude/plugins/cache/a/b/c/SKILL.md",
         PluginSource{"Claude", "a", "b"},
         {"b \u00B7 Claude / a"},
         "c"},
        {"/h/.claude/plugins/cache/acme/pdf",
         PluginSource{"Claude", "acme", "pdf"},
         {"pdf \u00B7 Claude / acme"},
         std::nullopt},
        {"/h/.claude/plugins/cache/acme", std::nullopt, own, std::nullopt},
        {"/h/.claude/plugins/marketplaces/acme/pdf/1/SKILL.md", std::nullopt, own, std::nullopt},
        {"/h/.claude/skills/pdf/SKILL.md", std::nullopt, own, std::nullopt},
        {"/h/claude/plugins/cache/acme/pdf/1/SKILL.md", std::nullopt, own, std::nullopt},
    };
    for (const auto& c : cases) {
      Skill s = skill("pdf", "", c.file);
      s.sources = own;
      QVERIFY2(ruroz::pluginSource(s) == c.source, c.file);
      QVERIFY2(ruroz::browsingSources(s) == c.browsing, c.file);
      QVERIFY2(ruroz::pluginVersion(s) == c.version, c.file);
    }
    QCOMPARE(PluginSource("Codex", "m", "p").label(), std::string("p \u00B7 Codex / m"));
  }

  void ownershipLabels() {
    struct Case {
      const char* file;
      bool managed;
      std::set<std::string> scopes;
      const char* label;
    };
    // The first rule that holds decides: plugin cache, managed, project.
    const Case cases[] = {
        {"/h/.claude/plugins/cache/acme/demo/1.0/skills/x/SKILL.md", true, {"User"}, "demo plugin \u00B7 Claude"},
        {"/h/.codex/skills/.system/x/SKILL.md", true, {"Project"}, "Built-in \u00B7 Codex system \u00B7 Extra"},
        {"/p/.agents/skills/x/SKILL.md", false, {"Project", "User"}, "Yours \u00B7 Project"},
        {"/h/.agents/skills/x/SKILL.md", false, {"User"}, "Yours"},
    };
    for (const auto& c : cases) {
      Skill s = skill("x", "", c.file);
      s.managed = c.managed;
      s.scopes = c.scopes;
      s.sources = {"Extra", "Codex system"};
      QCOMPARE(ruroz::ownershipLabel(s), std::string(c.label));
    }
  }
};

RUROZ_TEST(SkillCollectionsTest)
#include "skill_collections_test.moc"

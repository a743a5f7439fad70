// The app's own files: absent, damaged (raised and set aside), saved into a
// missing folder, and read back.
#include <QTemporaryDir>
#include <QTest>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

#include "qtest_main.h"
#include "test_files.h"
#include "ruroz_skill_core/app_settings.h"
#include "ruroz_skill_core/feature_preferences.h"
#include "ruroz_skill_core/saved_skill_sources.h"
#include "ruroz_skill_core/update_snapshot.h"
#include "zevaved_platform/fault.h"
#include "zevaved_testsupport/helpers.h"
#include "zevaved_testsupport/outside_kinds.h"

using ruroz::AppSettings;
using ruroz::FeaturePreferences;
using ruroz_test::entries;
using ruroz_test::read_file;
namespace fs = std::filesystem;

namespace {

const char* kGood =
    R"({"projects":["/p"],"autoRefresh":false,"appearance":"Dark","editorSize":14.5,"showCached":true,"releaseURL":""})";

}  // namespace

class AppFilesTest : public QObject {
  Q_OBJECT

 private slots:
  void settingsAbsentAndRoundTrip() {
    QTemporaryDir dir;
    const fs::path support = fs::path(dir.path().toStdString()) / "a/b/Ruroz";
    auto loaded = AppSettings::load(support);
    QVERIFY(loaded && *loaded == AppSettings{});
    QCOMPARE(loaded->editorSize, 13.0);
    QCOMPARE(loaded->appearance, std::string("System"));
    QVERIFY(!fs::exists(support));  // nothing written

    AppSettings s;
    s.projects = {"/home/u/work", "/home/u/api"};
    s.editorSize = 15.5;
    s.releaseURL = "https://example.org/releases";
    QVERIFY(s.save(support));
    QCOMPARE(entries(support), std::vector<std::string>{"Settings.json"});
    QCOMPARE(AppSettings::load(support).value(), s);
    s.editorSize = std::nan("");
    QVERIFY(!s.save(support));
    QVERIFY(AppSettings::load(support));
  }

  // The settings file, planted as each kind of the shared table, is never
  // read unless it is a regular file within the store's limit: a pipe, a
  // device, a folder, a link (even to nothing) or a file over the limit is
  // refused as damaged and nothing of it is taken. Each load is bounded, so
  // that one that opened the pipe fails here instead of waiting.
  void settingsThatAreNoRegularFileWithinTheLimitAreRefusedUnread() {
    QTemporaryDir dir;
    const fs::path support = fs::path(dir.path().toStdString()) / "Ruroz";
    const fs::path at = support / "Settings.json";
    fs::create_directories(support);
    for (const zevaved_testsupport::OutsideKind& kind : zevaved_testsupport::outside_kinds(64u << 20)) {
      kind.plant(at);
      auto loaded = zevaved_testsupport::unless_held_by(at, [&] { return AppSettings::load(support); });
      QVERIFY2(loaded, (kind.name + ": the load waited on the pipe").c_str());
      QVERIFY2(!*loaded, (kind.name + ": loaded").c_str());
      QVERIFY2(loaded->error().message.find("Settings.json could not be read (") == 0,
               (kind.name + ": " + loaded->error().message).c_str());
      for (const auto& entry : fs::directory_iterator(support)) fs::remove_all(entry.path());
    }
  }

  void damagedSettings() {
    const char* cases[] = {
        "",
        "{not json",
        R"({"projects":[],"autoRefresh":true,"appearance":"System","editorSize":13,"showCached":false})",
        R"({"projects":[],"autoRefresh":true,"appearance":"System","editorSize":"13","showCached":false,"releaseURL":""})",
        R"({"projects":[1],"autoRefresh":true,"appearance":"System","editorSize":13,"showCached":false,"releaseURL":""})",
        R"({"projects":[],"autoRefresh":null,"appearance":"System","editorSize":13,"showCached":false,"releaseURL":""})",
        "[]",
    };
    for (const char* text : cases) {
      QTemporaryDir dir;
      const fs::path support = dir.path().toStdString();
      std::ofstream(support / "Settings.json") << text;
      auto loaded = AppSettings::load(support);
      QVERIFY2(!loaded, text);
      auto names = entries(support);
      QVERIFY2(names.size() == 1 && names[0].starts_with("Settings.json.damaged-"), text);
      QVERIFY2(loaded.error().message.find(names[0]) != std::string::npos, text);
      QCOMPARE(read_file(support / names[0]), std::string(text));
      QVERIFY(AppSettings{}.save(support));
      QVERIFY(AppSettings::load(support));
    }
  }

  void extraKeysAndDamageMetAtSave() {
    QTemporaryDir dir;
    const fs::path support = dir.path().toStdString();
    std::string withExtra(kGood);
    withExtra.insert(1, R"("later":{"x":1},)");
    std::ofstream(support / "Settings.json") << withExtra;
    auto loaded = AppSettings::load(support);
    QVERIFY(loaded && loaded->projects == std::vector<std::string>{"/p"} && loaded->editorSize == 14.5);
    QVERIFY(loaded->save(support));
    QCOMPARE(read_file(support / "Settings.json"), std::string(kGood));

    // A damaged file that nobody loaded is still set aside by the save.
    std::ofstream(support / "Settings.json") << "{";
    QVERIFY(AppSettings{}.save(support));
    QCOMPARE(entries(support).size(), 2u);
  }

  void featuresAbsentAndRoundTrip() {
    QTemporaryDir dir;
    const fs::path support = fs::path(dir.path().toStdString()) / "a/Ruroz";
    auto loaded = FeaturePreferences::load(support);
    QVERIFY(loaded && *loaded == FeaturePreferences{});
    QVERIFY(loaded->checkSkillsAutomatically && !loaded->completedOnboarding && !loaded->lastSkillCheck);
    QVERIFY(!fs::exists(support));

    // The date is left out when there is none, never written as null.
    QVERIFY(FeaturePreferences{}.save(support));
    QCOMPARE(read_file(support / "Features.json"),
             std::string(R"({"completedOnboarding":false,"checkSkillsAutomatically":true,"githubLogin":"",)"
                         R"("claudeExecutable":"","codexExecutable":""})"));

    const FeaturePreferences f{true, false, ruroz::fromReferenceSeconds(787000000.25), "octo", "/opt/claude", "codex"};
    QVERIFY(f.save(support));
    QCOMPARE(entries(support), std::vector<std::string>{"Features.json"});
    const std::string written = read_file(support / "Features.json");
    QCOMPARE(written, std::string(R"({"completedOnboarding":true,"checkSkillsAutomatically":false,)"
                                  R"("lastSkillCheck":787000000.25,"githubLogin":"octo","claudeExecutable":)"
                                  R"("/opt/claude","codexExecutable":"codex"})"));
    QVERIFY(FeaturePreferences::load(support).value() == f);

    // Keys in any order are read; unknown ones go at the next write.
    std::ofstream(support / "Features.json", std::ios::trunc)
        << R"({"codexExecutable":"codex","later":{"x":1},"claudeExecutable":"/opt/claude","githubLogin":"octo",)"
           R"("lastSkillCheck":787000000.25,"checkSkillsAutomatically":false,"completedOnboarding":true})";
    loaded = FeaturePreferences::load(support);
    QVERIFY(loaded && *loaded == f);
    QVERIFY(loaded->save(support));
    QCOMPARE(read_file(support / "Features.json"), written);
  }

  void damagedFeatures() {
    const std::string head = R"({"completedOnboarding":true,"checkSkillsAutomatically":false,)";
    const std::string tail = R"("githubLogin":"","claudeExecutable":"","codexExecutable":""})";
    struct Case {
      std::string text;
      bool loads;
    };
    const Case cases[] = {
        {head + R"("lastSkillCheck":null,)" + tail, true},
        {head + R"("lastSkillCheck":-31.5,)" + tail, true},
        {head + R"("githubLogin":"","claudeExecutable":""})", false},
        {head + R"("githubLogin":null,"claudeExecutable":"","codexExecutable":""})", false},
        {R"({"completedOnboarding":"true","checkSkillsAutomatically":false,)" + tail, false},
        {head + R"("lastSkillCheck":"2025-01-01T00:00:00Z",)" + tail, false},
        {head + R"("lastSkillCheck":1e300,)" + tail, false},
        {"[]", false},
        {"{", false},
        {"", false},
    };
    for (const auto& c : cases) {
      QTemporaryDir dir;
      const fs::path support = dir.path().toStdString();
      std::ofstream(support / "Features.json") << c.text;
      auto loaded = FeaturePreferences::load(support);
      QVERIFY2(loaded.has_value() == c.loads, c.text.c_str());
      auto names = entries(support);
      QCOMPARE(names.size(), 1u);
      if (c.loads) {
        QVERIFY2(loaded->completedOnboarding && names[0] == "Features.json", c.text.c_str());
        continue;
      }
      QVERIFY2(names[0].starts_with("Features.json.damaged-"), c.text.c_str());
      QVERIFY2(loaded.error().message.starts_with("Features.json could not be read ("), c.text.c_str());
      QVERIFY2(loaded.error().message.ends_with(". It was kept as " + names[0] + "."), c.text.c_str());
      QCOMPARE(read_file(support / names[0]), c.text);
    }
  }

  void savedSkillSources() {
    namespace saved = ruroz::SavedSkillSources;
    QTemporaryDir dir;
    const fs::path support = fs::path(dir.path().toStdString()) / "new/Ruroz";
    QVERIFY(saved::load(support) && saved::load(support)->empty());
    QVERIFY(!fs::exists(support));
    const std::vector<ruroz::CatalogSkill> list{
        {"PDF", "Reads PDFs", "o/r", "pdf", "main", "o", std::nullopt, std::nullopt},
        {"Docs", "Writes docs", "o/r", "docs", "v1", "o", "MIT", "claude"}};
    QVERIFY(saved::save(list, support));
    QCOMPARE(saved::load(support).value(), list);
    QVERIFY(read_file(support / "DiscoverySources.json").find("license") == read_file(support / "DiscoverySources.json").rfind("license"));

    struct Case {
      const char* text;
      bool loads;
    };
    const Case cases[] = {
        {"[]", true},
        {R"({"name":"x"})", false},
        {R"([{"name":"x","summary":"s","repository":"r","folder":"f","ref":"m"}])", false},
        {R"([{"name":"x","summary":"s","repository":"r","folder":"f","ref":"m","author":"a","license":null}])", true},
        {"", false},
    };
    for (const auto& c : cases) {
      std::ofstream(support / "DiscoverySources.json", std::ios::trunc) << c.text;
      QVERIFY2(saved::load(support).has_value() == c.loads, c.text);
      QVERIFY2(fs::exists(support / "DiscoverySources.json") == c.loads, c.text);  // damaged ones are set aside
    }
  }

  void updateResults() {
    using ruroz::UpdateSnapshot;
    QTemporaryDir dir;
    const fs::path support = fs::path(dir.path().toStdString()) / "new";
    auto absent = UpdateSnapshot::load(support);
    QVERIFY(absent && !*absent && !fs::exists(support));

    UpdateSnapshot s;
    s.checked = ruroz::fromReferenceSeconds(787000000.25);
    s.skills = {{"/h/.agents/skills/pdf", s.checked, 3, 1, std::nullopt}, {"/h/x", s.checked, std::nullopt, 0, "gone"}};
    s.plugins = {{{ruroz::AgentTool::codex, "lint@tools", "Lint", "1", true, true, "user", false, "", "", "", "/p"},
                  ruroz::PluginUpdateCheck::Status::available, "2", "A newer version exists."}};
    s.errors = {"GitHub is unreachable."};
    QVERIFY(s.save(support));
    auto loaded = UpdateSnapshot::load(support);
    QVERIFY(loaded && *loaded);
    QVERIFY((*loaded)->toJSONValue() == s.toJSONValue());
    QVERIFY((*loaded)->checked == s.checked);
    QVERIFY(read_file(support / "Update Results.json").find("null") == std::string::npos);

    const std::string good = read_file(support / "Update Results.json");
    struct Case {
      std::string text;
      bool loads;
    };
    auto replaced = [&](const std::string& from, const std::string& to) {
      std::string t = good;
      t.replace(t.find(from), from.size(), to);
      return t;
    };
    const Case cases[] = {
        {replaced(",\"needsRecheck\":false", ""), false},
        {replaced("\"changedFiles\":3,", "\"changedFiles\":null,"), true},
        {replaced("\"conflicts\":1", "\"conflicts\":1.5"), false},
        {replaced("\"status\":\"available\"", "\"status\":\"newer\""), false},
        {"", false},
        {"not json", false},
    };
    for (const auto& c : cases) {
      std::ofstream(support / "Update Results.json", std::ios::trunc) << c.text;
      QVERIFY2(UpdateSnapshot::load(support).has_value() == c.loads, c.text.c_str());
    }
  }

  void failedSavesKeepTheOldFile() {
    namespace fault = zevaved_platform::fault;
    fault::Scope scope;
    QTemporaryDir dir;
    const fs::path support = dir.path().toStdString();
    std::ofstream(support / "Settings.json") << kGood;

    // A writer killed just before its rename leaves the old file whole.
    const pid_t child = fork();
    if (child == 0) {
      fault::on(fault::Point::Replace, [] { _exit(9); });
      (void)AppSettings{}.save(support);
      _exit(0);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 9);
    QCOMPARE(read_file(support / "Settings.json"), std::string(kGood));

    fault::inject(fault::Point::Replace, EIO);
    QVERIFY(!AppSettings{}.save(support));
    QCOMPARE(read_file(support / "Settings.json"), std::string(kGood));
    QCOMPARE(entries(support), std::vector<std::string>{"Settings.json"});  // no temporary file stays
    fault::reset();

    // A damaged file that cannot be set aside is raised and never overwritten.
    std::ofstream(support / "Settings.json") << "{";
    fault::inject(fault::Point::RenameNoReplace, EPERM, 0, 2);
    QVERIFY(!AppSettings::load(support));
    auto refused = AppSettings{}.save(support);
    QVERIFY(!refused && refused.error().message.find("Nothing was written") != std::string::npos);
    QCOMPARE(read_file(support / "Settings.json"), std::string("{"));
  }
};

RUROZ_TEST(AppFilesTest)
#include "app_files_test.moc"

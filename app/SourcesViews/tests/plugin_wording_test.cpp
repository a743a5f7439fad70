// The sentences of plugin pages: action titles, consequences with the scope
// as the host lists it, the skipped entries of an incomplete snapshot, and
// the comparison of installed files with the reviewed snapshot.
#include <QTest>

#include "Plugins/plugin_service.h"
#include "Plugins/plugin_wording.h"
#include "qtest_main.h"

using ruroz::AgentPlugin;
using ruroz::AgentTool;
using ruroz::PluginAction;
using ruroz::PluginInspection;
using ruroz::PluginService;

class PluginWordingTest : public QObject {
  Q_OBJECT

 private slots:
  void titlesAndConsequences() {
    AgentPlugin p;
    p.name = "Formatter";
    p.agent = AgentTool::codex;
    p.scope = "Project Local";  // any scope text goes in unchanged
    // Flags play no part in the wording.
    p.installed = true;
    p.managed = true;
    struct Case {
      PluginAction action;
      std::string title;
      std::string consequence;
    };
    const Case cases[] = {
        {PluginAction::install, "Install Formatter for Codex",
         "Installs this plugin and its bundled capabilities in Codex at Project Local scope. It does not install "
         "into the other agent or replace your personal copies. Some tools may need an account connection."},
        {PluginAction::enable, "Enable Formatter for Codex",
         "Makes this plugin\u2019s bundled skills and other capabilities available in Codex at Project Local scope, "
         "subject to project settings and any required connections. Personal copies are unchanged."},
        {PluginAction::disable, "Disable Formatter for Codex",
         "Turns off this plugin\u2019s bundled skills and other capabilities in Codex at Project Local scope. Files "
         "stay installed. Personal copies remain available according to their own agent choices; more-specific "
         "scope settings can still override this setting."},
        {PluginAction::update, "Update Formatter for Codex",
         "Updates this entire plugin in Codex at Project Local scope, including its bundled skills and any tools or "
         "hooks. Your personal copies and installations in other agents or scopes remain unchanged."},
        {PluginAction::remove, "Uninstall Formatter for Codex",
         "Uninstalls this plugin from Codex at Project Local scope. Its bundled capabilities will no longer be "
         "supplied by this installation. Personal copies and other installations are unchanged."},
    };
    for (const auto& c : cases) {
      QCOMPARE(ruroz::actionTitle(p, c.action), c.title);
      QCOMPARE(ruroz::consequence(p, c.action), c.consequence);
    }
    p.agent = AgentTool::claude;
    p.scope = "user";
    QCOMPARE(ruroz::actionTitle(p, PluginAction::remove), std::string("Uninstall Formatter for Claude"));
    QVERIFY(ruroz::consequence(p, PluginAction::update)
                .starts_with("Updates this entire plugin in Claude at user "
                             "scope, "));
  }

  void skippedEntries() {
    const std::vector<std::string> skipped = {
        "bin/tool: permission denied", "more than 2000 entries", "a: b: c", "loose", "more thanks.txt: odd", "x:y"};
    QCOMPARE(
        ruroz::SnapshotIncompleteNote::items(skipped),
        (std::vector<std::string>{"bin/tool (couldn\u2019t be read)", "The plugin is too large to read completely.",
                                  "a (couldn\u2019t be read)", "loose (couldn\u2019t be read)",
                                  "The plugin is too large to read completely.", "x:y (couldn\u2019t be read)"}));
    QVERIFY(ruroz::SnapshotIncompleteNote::items({}).empty());
  }

  void verification() {
    const std::string incomplete = " The reviewed snapshot is incomplete";
    const std::string notCompared = ", so the installed files weren\u2019t compared with it.";
    struct Case {
      const char* name;
      bool complete;
      std::optional<std::string> snapshot;
      std::vector<std::string> skipped;
      std::optional<std::string> installed;
      std::string sentence;
    };
    const Case cases[] = {
        {"match", true, "h", {}, "h", " Installed files match the reviewed snapshot."},
        {"differ",
         true,
         "h",
         {},
         "H",
         " Installed files DIFFER from the reviewed snapshot. Review the installed bundle before use."},
        {"installed unread",
         true,
         "h",
         {},
         std::nullopt,
         " The installed files couldn\u2019t all be read, so they weren\u2019t compared with the reviewed snapshot."},
        {"complete without a hash", true, std::nullopt, {}, "h", incomplete + notCompared},
        {"hash of an incomplete snapshot",
         false,
         "h",
         {"a: gone"},
         "h",
         incomplete + " (a (couldn\u2019t be read))" + notCompared},
        {"first three of five",
         false,
         std::nullopt,
         {"a: x", "more than 30 documents", "c", "d: y", "e"},
         std::nullopt,
         incomplete +
             " (a (couldn\u2019t be read); The plugin is too large to read completely.; c (couldn\u2019t be read))" +
             notCompared},
    };
    for (const auto& c : cases) {
      PluginInspection inspection;
      inspection.snapshotComplete = c.complete;
      inspection.snapshotHash = c.snapshot;
      inspection.snapshotSkipped = c.skipped;
      QVERIFY2(PluginService::verification(inspection, {"Done.", c.installed}) == c.sentence, c.name);
    }
  }
};

RUROZ_TEST(PluginWordingTest)
#include "plugin_wording_test.moc"

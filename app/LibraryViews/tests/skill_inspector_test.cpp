// The inspector column: what each section says of a skill, the paths it
// shortens and the one action it offers.
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <memory>

#include "Skills/skill_inspector.h"
#include "qtest_main.h"
#include "recording_desktop.h"
#include "ruroz_window_shell/symbols.h"
#include "screenshot.h"

using ruroz::Availability;
using ruroz::Skill;
using ruroz::SkillInspector;
namespace fs = std::filesystem;

namespace {

const fs::path kHome = "/home/ann";

QStringList labels(const QWidget* section, const char* name) {
  QStringList out;
  for (const QWidget* row : section->findChildren<QWidget*>(name)) out << row->property("text").toString();
  return out;
}

QStringList symbols(const QWidget* section, const char* name) {
  QStringList out;
  for (const QWidget* row : section->findChildren<QWidget*>(name)) out << row->property("symbol").toString();
  return out;
}

QString textOf(const QWidget& root, const char* name) {
  const auto* label = root.findChild<QLabel*>(name);
  return label ? label->text() : QStringLiteral("<none>");
}

Skill skillAt(const fs::path& file) {
  Skill skill;
  skill.file = file;
  skill.name = "Deploy";
  skill.locations = {file.parent_path()};
  skill.availability = Availability::available;
  skill.statusDetail = "Linked for Claude";
  return skill;
}

}  // namespace

class SkillInspectorTest : public QObject {
  Q_OBJECT

 private slots:
  void sectionsSayWhatTheSkillIs() {
    struct Case {
      const char* name;
      Skill skill;
      QString availability;  // the availability label's text
      QString mark;          // and its symbol
      QStringList agents;
      QStringList agentSymbols;
      QString sources;
      QString version;  // "<none>" without a version line
      QString editability;
      QString path;
      QStringList linked;  // empty: no linked-locations section
    };
    Skill plain = skillAt(kHome / ".agents/skills/deploy/SKILL.md");
    plain.sources = {"Your library"};

    Skill bothAgents = plain;
    bothAgents.agents = {"Codex", "Claude"};

    Skill otherAgents = plain;
    otherAgents.agents = {"claude", "Gemini"};
    otherAgents.availability = Availability::unknown;

    Skill plugin = skillAt(kHome / ".claude/plugins/cache/acme/alpha/1.2.0/skills/deploy/SKILL.md");
    plugin.managed = true;
    plugin.agents = {"Claude"};
    plugin.sources = {"Claude plugins"};
    plugin.availability = Availability::enabledPlugin;

    Skill builtIn = skillAt(kHome / ".codex/skills/.system/helper/SKILL.md");
    builtIn.managed = true;
    builtIn.sources = {"Codex built-in"};
    builtIn.availability = Availability::cached;
    builtIn.statusDetail = "";

    // Sorted by the whole path text: "b-c" before "b/c", although the
    // paths' own order puts the folder "b" first.
    Skill linked = plain;
    linked.locations = {kHome / "work/b/c", kHome / "work/b-c", "/opt/skills/deploy"};

    Skill elsewhere = skillAt("/opt/skills/deploy/SKILL.md");
    elsewhere.sources = {"beta", "Alpha"};

    Skill sibling = skillAt("/home/anna/.agents/skills/deploy/SKILL.md");

    const Case cases[] = {
        {"one location, no agents", plain, "Available", "circle.dashed", {}, {}, "Your library", "<none>",
         "Editable local skill", "~/.agents/skills/deploy/SKILL.md", {}},
        {"both agents, Claude first", bothAgents, "Available", "checkmark.circle", {"Claude", "Codex"},
         {"sun.max", "terminal"}, "Your library", "<none>", "Editable local skill", "~/.agents/skills/deploy/SKILL.md",
         {}},
        {"only \"Claude\" exactly gets the sun", otherAgents, "Unverified", "checkmark.circle", {"Gemini", "claude"},
         {"terminal", "terminal"}, "Your library", "<none>", "Editable local skill",
         "~/.agents/skills/deploy/SKILL.md", {}},
        {"a plugin copy", plugin, "Enabled plugin", "checkmark.circle", {"Claude"}, {"sun.max"},
         "alpha \u00b7 Claude / acme", "Version 1.2.0", "Managed \u00b7 make a personal copy to edit",
         "~/.claude/plugins/cache/acme/alpha/1.2.0/skills/deploy/SKILL.md", {}},
        {"built in, no version", builtIn, "Cached only", "circle.dashed", {}, {}, "Codex built-in", "<none>",
         "Managed \u00b7 make a personal copy to edit", "~/.codex/skills/.system/helper/SKILL.md", {}},
        {"linked locations by path text", linked, "Available", "circle.dashed", {}, {}, "Your library", "<none>",
         "Editable local skill", "~/.agents/skills/deploy/SKILL.md",
         {"~/work/b-c", "~/work/b/c", "/opt/skills/deploy"}},
        {"outside the home, two sources", elsewhere, "Available", "circle.dashed", {}, {}, "Alpha\nbeta", "<none>",
         "Editable local skill", "/opt/skills/deploy/SKILL.md", {}},
        {"a sibling of the home", sibling, "Available", "circle.dashed", {}, {}, "", "<none>", "Editable local skill",
         "/home/anna/.agents/skills/deploy/SKILL.md", {}},
    };
    for (const auto& c : cases) {
      SkillInspector inspector(c.skill, kHome, std::make_shared<ruroz_test::RecordingDesktop>());
      QCOMPARE(textOf(inspector, "heading"), QStringLiteral("Skill Info"));
      const auto* availability = inspector.findChild<QWidget*>("availabilitySection");
      QVERIFY2(availability, c.name);
      QCOMPARE(textOf(*availability, "sectionTitle"), QStringLiteral("AVAILABILITY"));
      QCOMPARE(labels(availability, "availability"), QStringList{c.availability});
      QCOMPARE(symbols(availability, "availability"), QStringList{c.mark});
      QCOMPARE(textOf(*availability, "statusDetail"), QString::fromStdString(c.skill.statusDetail));
      QCOMPARE(labels(availability, "agent"), c.agents);
      QCOMPARE(symbols(availability, "agent"), c.agentSymbols);

      const auto* source = inspector.findChild<QWidget*>("sourceSection");
      QVERIFY2(source, c.name);
      QCOMPARE(textOf(*source, "sources"), c.sources);
      QCOMPARE(textOf(*source, "version"), c.version);
      QCOMPARE(textOf(*source, "editability"), c.editability);

      const auto* location = inspector.findChild<QWidget*>("locationSection");
      QVERIFY2(location, c.name);
      const auto* path = location->findChild<QTextEdit*>("displayPath");
      QCOMPARE(path->toPlainText(), c.path);
      QVERIFY(path->textInteractionFlags() & Qt::TextSelectableByMouse);

      const auto* linked = inspector.findChild<QWidget*>("linkedLocationsSection");
      QCOMPARE(linked != nullptr, !c.linked.isEmpty());
      if (linked) {
        QCOMPARE(textOf(*linked, "sectionTitle"), QStringLiteral("LINKED LOCATIONS"));
        QStringList shown;
        for (const QTextEdit* row : linked->findChildren<QTextEdit*>("linkedLocation")) {
          QVERIFY(row->textInteractionFlags() & Qt::TextSelectableByMouse);
          QCOMPARE(row->property("path").toString().isEmpty(), false);
          shown << row->toPlainText();
        }
        QCOMPARE(shown, c.linked);
      }
    }
  }

  void modifiedInTheLocalesShortFormat() {
    Skill skill = skillAt(kHome / ".agents/skills/deploy/SKILL.md");
    skill.modified = ruroz::fromReferenceSeconds(800'000'000);
    SkillInspector inspector(skill, kHome);
    const auto* modified = inspector.findChild<QWidget*>("modifiedSection");
    QVERIFY(modified);
    const QDateTime when = QDateTime::fromSecsSinceEpoch(978'307'200 + 800'000'000);
    QCOMPARE(textOf(*modified, "modified"), QLocale().toString(when, QLocale::ShortFormat));
  }

  void displayPathReplacesOnlyTheHomeFolder() {
    struct Case {
      const char* path;
      const char* home;
      const char* shown;
    };
    const Case cases[] = {
        {"/home/ann/a/SKILL.md", "/home/ann", "~/a/SKILL.md"},
        {"/home/ann/a/SKILL.md", "/home/ann/", "~/a/SKILL.md"},
        {"/home/annex/a/SKILL.md", "/home/ann", "/home/annex/a/SKILL.md"},
        {"/home/ann", "/home/ann", "/home/ann"},
        {"/srv/home/ann/a", "/home/ann", "/srv~/a"},
        {"/home/ann/x/home/ann/y", "/home/ann", "~/x~/y"},
        {"/home/ann/a", "", "/home/ann/a"},
    };
    for (const auto& c : cases)
      QCOMPARE(SkillInspector::displayPath(c.path, c.home), QString::fromUtf8(c.shown));
  }

  void revealShowsTheSkillsFile() {
    Skill skill = skillAt(kHome / ".agents/skills/deploy/SKILL.md");
    auto desktop = std::make_shared<ruroz_test::RecordingDesktop>();
    SkillInspector inspector(skill, kHome, desktop);
    auto* reveal = inspector.findChild<QPushButton*>("revealButton");
    QVERIFY(reveal);
    QCOMPARE(reveal->text(), QStringLiteral("Reveal in File Manager"));
    QTest::mouseClick(reveal, Qt::LeftButton);
    QCOMPARE(desktop->revealed, std::vector<fs::path>{skill.file});
    QVERIFY(desktop->opened.empty());
  }

  // Every symbol the inspector and the availability views name has an image.
  void symbolsHaveImages() {
    for (const char* name : {"checkmark.circle", "checkmark.circle.fill", "circle", "circle.dashed",
                             "person.crop.circle.badge.plus", "sun.max", "terminal"})
      QVERIFY2(!ruroz::Symbols::icon(name).isNull(), name);
  }

  void screenshot() {
    Skill skill = skillAt(kHome / ".claude/plugins/cache/acme/alpha/1.2.0/skills/deploy/SKILL.md");
    skill.managed = true;
    skill.agents = {"Claude", "Codex"};
    skill.availability = Availability::enabledPlugin;
    skill.statusDetail = "Enabled in Claude Code’s plugin settings";
    skill.locations = {skill.folder(), kHome / ".agents/skills/deploy"};
    skill.modified = ruroz::fromReferenceSeconds(800'000'000);
    SkillInspector inspector(skill, kHome);
    inspector.resize(270, 640);
    inspector.show();
    QVERIFY(QTest::qWaitForWindowExposed(&inspector));
    const QImage image = shot(inspector, "SkillInspectorTest", "plugin-copy");
    QVERIFY(!image.isNull());
    // A long path breaks inside the column rather than widening it.
    QVERIFY(!inspector.horizontalScrollBar()->isVisible());

    Skill inactive = skillAt(kHome / ".agents/skills/notes/SKILL.md");
    inactive.availability = Availability::disabled;
    inactive.statusDetail = "Turned off for every agent";
    inactive.sources = {"Your library"};
    SkillInspector idle(inactive, kHome);
    idle.resize(270, 520);
    idle.show();
    QVERIFY(QTest::qWaitForWindowExposed(&idle));
    shot(idle, "SkillInspectorTest", "no-agents");
  }
};

RUROZ_TEST(SkillInspectorTest)
#include "skill_inspector_test.moc"

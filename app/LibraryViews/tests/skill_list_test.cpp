#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QToolTip>
#include <functional>
#include <numeric>

#include "Skills/compare_skill_copies.h"
#include "Skills/skill_availability.h"
#include "Skills/skill_list.h"
#include "library_fixture.h"
#include "qtest_main.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"
#include "screenshot.h"

using ruroz::AgentTool;
using ruroz::allAvailabilities;
using ruroz::Availability;
using ruroz::CompareSkillCopiesView;
using ruroz::GroupedSkillList;
using ruroz::groupingKey;
using ruroz::Library;
using ruroz::LibraryModel;
using ruroz::Skill;
using ruroz::SkillAvailabilityMenu;
using ruroz::SkillListModel;
using ruroz::SkillNameGroup;
using ruroz::SkillNameGrouping;
using ruroz::SkillRowDelegate;
namespace SkillRowText = ruroz::SkillRowText;
namespace Style = ruroz::Style;
namespace Symbols = ruroz::Symbols;
using Kind = SkillListModel::Kind;
using model_world::World;

namespace {

const std::string kDot = " \u00B7 ";

Skill skill(std::string name, std::set<std::string> agents = {}, std::string file = {}) {
  Skill s;
  s.name = std::move(name);
  s.summary = "Does " + s.name + ".";
  s.agents = std::move(agents);
  s.file = file.empty() ? "/home/u/.agents/skills/" + Library::slug(s.name) + "/SKILL.md" : file;
  s.scopes = {"User"};
  s.availability = s.agents.empty() ? Availability::disabled : Availability::available;
  return s;
}

// A copy in a plugin's cache; `agent` is "claude" or "codex".
Skill pluginCopy(std::string name, std::string agent, std::string plugin, std::string version = "1.2.0") {
  return skill(std::move(name), {},
               "/home/u/." + agent + "/plugins/cache/acme/" + plugin + "/" + version + "/skills/deploy/SKILL.md");
}

Skill numbered(Skill s, int n) {
  s.file = s.file.parent_path().parent_path() / ("copy" + std::to_string(n)) / "SKILL.md";
  return s;
}

QStringList column(const SkillListModel& rows, int role) {
  QStringList out;
  for (int r = 0; r < rows.rowCount(); ++r) out << rows.index(r).data(role).toString();
  return out;
}

QModelIndex rowNamed(const SkillListModel& rows, Kind kind, const QString& name) {
  for (int r = 0; r < rows.rowCount(); ++r) {
    const QModelIndex index = rows.index(r);
    if (rows.kind(index) == kind && index.data(SkillListModel::nameRole).toString() == name) return index;
  }
  return {};
}

QModelIndex rowOfSkill(const SkillListModel& rows, const std::filesystem::path& file) {
  return rows.indexOfSkill(file.string());
}

QStringList selectedIds(const GroupedSkillList& list) {
  QStringList ids;
  for (const QModelIndex& index : list.selectionModel()->selectedIndexes())
    ids << index.data(SkillListModel::idRole).toString();
  return ids;
}

void click(GroupedSkillList& list, const QModelIndex& index, Qt::MouseButton button = Qt::LeftButton) {
  QVERIFY(index.isValid());
  QTest::mouseClick(list.viewport(), button, {}, list.visualRect(index).center());
}

}  // namespace

class SkillListTest : public QObject {
  Q_OBJECT

  World world;
  library_fixture::Paths paths;

  LibraryModel& model() { return *world.model; }

  // The fixture library, every skill shown, nothing selected.
  void library() {
    world.setUp();
    QVERIFY(world.startHost());
    paths = library_fixture::write(world);
    world.makeModel();
    model().setStatusFilter("All on disk");
    QVERIFY(world.refreshed());
    model().select(std::nullopt);
  }

 private slots:
  void cleanup() {
    if (world.model) world.tearDown();
  }

  void groupingKeyTable() {
    struct Case {
      const char* name;
      std::vector<std::string> names;
      QStringList headers;  // the groups' rows: a header's name or a single skill's
      QList<int> copies;
    };
    const Case cases[] = {
        {"case and surrounding space meet; the first name shows as written",
         {"Deploy", " deploy", "DEPLOY\n"}, {"Deploy"}, {3}},
        {"one and two spaces inside stay apart", {"Code review", "Code  review"}, {"Code review", "Code  review"},
         {1, 1}},
        {"composed and decomposed accents meet", {"Caf\u00E9", "cafe\u0301"}, {"Caf\u00E9"}, {2}},
        {"every Unicode space and line break is trimmed, in the key and the shown name",
         {"\u2028Notes\u0085", "notes\u3000", "\u00A0NOTES\u2029"}, {"Notes"}, {3}},
        {"groups in order of first skills, copies in input order", {"b", "a", "B", "c"}, {"b", "a", "c"}, {2, 1, 1}},
        {"full case mapping", {"\u0130stanbul", "istanbul", "i\u0307stanbul"}, {"\u0130stanbul", "istanbul"},
         {2, 1}},
        {"no skills, no groups", {}, {}, {}},
    };
    for (const auto& c : cases) {
      std::vector<Skill> skills;
      for (const auto& name : c.names) skills.push_back(numbered(skill(name), int(skills.size())));
      const auto groups = SkillNameGroup::groups(skills);
      QList<int> copies;
      for (const auto& group : groups) copies << int(group.copies.size());
      QCOMPARE(copies, c.copies);
      SkillListModel rows;
      rows.show(skills, {});
      QVERIFY2(column(rows, SkillListModel::nameRole) == c.headers, c.name);
      // A group's copies keep their input order.
      if (!groups.empty()) QCOMPARE(groups.front().copies.front()->name, c.names.front());
    }
    QCOMPARE(groupingKey(" Caf\u00E9 "), groupingKey("CAFE\u0301"));
    // ASCII names take a shorter way to the same key as any other name.
    for (const char* name : {" Deploy\t", "\r\nCODE Review\v", "a\x1f", "\f", "x_Y-z 9", "\x7f~Tilde"}) {
      const QString general = QString::fromUtf8(name).trimmed().toLower().normalized(QString::NormalizationForm_C);
      QVERIFY2(groupingKey(name) == general, name);
    }
  }

  void keptGroupingGroupsEachPartAsAFreshOne() {
    // Parts of one list in turn (as letters typed pass fewer skills), then
    // another list: each is grouped as if no key had been kept.
    const auto listOf = [](std::vector<std::string> names) {
      std::vector<Skill> skills;
      for (auto& name : names) skills.push_back(numbered(skill(std::move(name)), int(skills.size())));
      return std::make_shared<const std::vector<Skill>>(std::move(skills));
    };
    const auto summary = [](const std::vector<SkillNameGroup>& groups) {
      QStringList out;
      for (const auto& g : groups) {
        QStringList files;
        for (const Skill* copy : g.copies) files << QString::fromStdString(copy->file.string());
        out << QString::fromStdString(g.id) + ": " + files.join(',');
      }
      return out;
    };
    SkillNameGrouping grouping;
    auto skills = listOf({"b", "a", "B", "c", "A", "d"});
    const auto part = [&](std::vector<int> places) {
      std::vector<const Skill*> out;
      for (int p : places) out.push_back(&(*skills)[static_cast<std::size_t>(p)]);
      return out;
    };
    for (const auto& places : std::vector<std::vector<int>>{{0, 1, 2, 3, 4, 5}, {4, 2}, {}, {3, 1, 0, 4}, {5}}) {
      const auto passed = part(places);
      QCOMPARE(summary(grouping.groups(skills, passed)), summary(SkillNameGroup::groups(passed)));
    }
    // The same places in another list hold other names.
    skills = listOf({"x", "y", "X", "b"});
    const auto passed = part({0, 1, 2, 3});
    QCOMPARE(summary(grouping.groups(skills, passed)), summary(SkillNameGroup::groups(passed)));
    QCOMPARE(grouping.groups(skills, passed).front().copies.size(), std::size_t{2});

    // A large list: its names are keyed on a few threads into shards and its
    // groups made in parts; names come back far apart and in other cases.
    std::vector<std::string> many;
    for (int n = 0; n < 6'000; ++n) many.push_back((n % 3 ? "skill " : "Skill ") + std::to_string(n % 2'500));
    skills = listOf(std::move(many));
    std::vector<int> every(skills->size());
    std::iota(every.begin(), every.end(), 0);
    std::vector<int> backwards;
    for (int p = int(skills->size()) - 1; p >= 0; p -= 3) backwards.push_back(p);
    for (const auto& places : {every, backwards, every}) {
      const auto passed = part(places);
      QCOMPARE(summary(grouping.groups(skills, passed)), summary(SkillNameGroup::groups(passed)));
    }

    // The same skills again (a listing's last step), one renamed into
    // another's group: the others keep their groups, the renamed one joins.
    // (The rows still hold the list replaced.)
    const auto replaced = skills;
    std::vector<Skill> again = *skills;
    again[7].name = again[1].name;
    skills = std::make_shared<const std::vector<Skill>>(std::move(again));
    grouping.follow(skills);
    const auto followed = part(every);
    QCOMPARE(summary(grouping.groups(skills, followed)), summary(SkillNameGroup::groups(followed)));
  }

  void sourceLabelsTable() {
    const Skill personal = skill("Deploy");
    Skill builtIn = numbered(skill("Deploy"), 1);
    builtIn.managed = true;
    struct Case {
      const char* name;
      std::vector<Skill> copies;
      std::string labels;
    };
    const Case cases[] = {
        {"two personal copies: one label", {personal, numbered(personal, 2)}, "Personal"},
        {"Personal first, the rest in the file manager's order",
         {pluginCopy("Deploy", "codex", "zeta"), builtIn, pluginCopy("Deploy", "claude", "Alpha"), personal},
         "Personal" + kDot + "Alpha plugin" + kDot + "Built-in" + kDot + "zeta plugin"},
        {"numbers by value", {pluginCopy("Deploy", "claude", "tool10"), pluginCopy("Deploy", "claude", "tool2")},
         "tool2 plugin" + kDot + "tool10 plugin"},
        {"labels equal but for case are both kept, in one order",
         {pluginCopy("Deploy", "claude", "alpha"), pluginCopy("Deploy", "codex", "Alpha")},
         "Alpha plugin" + kDot + "alpha plugin"},
        {"the same, given the other way round",
         {pluginCopy("Deploy", "codex", "Alpha"), pluginCopy("Deploy", "claude", "alpha")},
         "Alpha plugin" + kDot + "alpha plugin"},
    };
    for (const auto& c : cases) {
      const SkillNameGroup group = SkillNameGroup::groups(c.copies).front();
      QVERIFY2(group.sourceLabels() == c.labels, (c.name + std::string(": ") + group.sourceLabels()).c_str());
    }
  }

  void overlapTable() {
    using Agents = std::set<std::string>;
    struct Case {
      const char* name;
      std::vector<Agents> agents;  // per copy
      std::vector<AgentTool> overlapping;
      std::string text;
    };
    const Case cases[] = {
        {"three for Codex, one for Claude", {{"Codex"}, {"Codex"}, {"Codex", "Claude"}, {}},
         {AgentTool::codex}, "3 copies available to Codex"},
        {"each copy a different agent", {{"Claude"}, {"Codex"}}, {}, ""},
        {"both agents twice, Claude first", {{"Codex", "Claude"}, {"Claude", "Codex"}},
         {AgentTool::claude, AgentTool::codex},
         "2 copies available to Claude" + kDot + "2 copies available to Codex"},
        {"a copy with no agent counts for neither", {{}, {}, {"Codex"}}, {}, ""},
        {"other agents' names count for nothing", {{"Gemini"}, {"Gemini"}}, {}, ""},
    };
    for (const auto& c : cases) {
      std::vector<Skill> copies;
      for (const auto& agents : c.agents) copies.push_back(numbered(skill("Deploy", agents), int(copies.size())));
      const SkillNameGroup group = SkillNameGroup::groups(copies).front();
      QVERIFY2(group.overlappingAgents() == c.overlapping, c.name);
      QVERIFY2(group.overlapText() == c.text, c.name);
      SkillListModel rows;
      rows.show(copies, {"deploy"});
      const QModelIndex footer = rows.indexOfGroup("deploy", Kind::footer);
      QVERIFY2(footer.data(SkillListModel::overlapRole).toString() == QString::fromStdString(c.text), c.name);
      if (&c != &cases[2]) continue;
      // The note wraps rather than being cut, and stays clear of the link.
      SkillRowDelegate delegate;
      QListView view;
      view.setModel(&rows);
      view.setItemDelegate(&delegate);
      view.resize(240, 300);
      view.show();
      QVERIFY(QTest::qWaitForWindowExposed(&view));
      shot(view, "SkillListTest", "footer-note");
      QStyleOptionViewItem option;
      option.rect = QRect(0, 0, 240, 1);
      option.rect.setHeight(delegate.sizeHint(option, footer).height());
      const auto areas = delegate.hitAreas(option, footer);
      QCOMPARE(areas.size(), std::size_t(2));
      QCOMPARE(areas.front().toolTip, "These are independent copies available to the same agent. Compare their "
                                      "instructions before deciding which to keep enabled.");
      QVERIFY(areas.front().rect.height() > QFontMetrics(Style::font(Style::Text::caption)).height());
      QVERIFY(areas.front().rect.bottom() < areas.back().rect.top());
      QVERIFY(areas.back().rect.bottom() < option.rect.bottom());
    }
  }

  void copyRowTable() {
    Skill builtIn = skill("Deploy", {"Codex"});
    builtIn.managed = true;
    builtIn.scopes = {"Project"};
    Skill inactivePlugin = pluginCopy("Deploy", "claude", "alpha");
    inactivePlugin.scopes = {"User", "Project"};
    Skill activePlugin = pluginCopy("Deploy", "codex", "beta", "0.9");
    activePlugin.agents = {"Codex"};
    Skill projectCopy = skill("Deploy");
    projectCopy.scopes = {"Project", "User"};
    struct Case {
      const char* name;
      Skill copy;
      std::string title;
      std::string subtitle;
      QStringList badges;
      QString circle;  // the dashed circle's tool tip; empty: none
    };
    const QString none = "Not available to either agent";
    const Case cases[] = {
        {"personal copy for both agents", skill("Deploy", {"Claude", "Codex"}), "Personal copy", "Your library",
         {"Claude", "Codex"}, {}},
        {"built-in copy in a project", builtIn, "Built-in skill", "Project", {"Codex"}, {}},
        {"inactive plugin copy with a version", inactivePlugin, "alpha plugin",
         "Claude" + kDot + "Project/User" + kDot + "v1.2.0" + kDot + "Inactive", {}, none},
        {"plugin copy for Codex", activePlugin, "beta plugin", "Codex" + kDot + "User" + kDot + "v0.9", {"Codex"},
         {}},
        {"a personal copy without agents has no Inactive", projectCopy, "Personal copy", "Project", {}, none},
        {"agents other than Claude and Codex show nothing", skill("Deploy", {"Gemini"}), "Personal copy",
         "Your library", {}, {}},
    };
    for (const auto& c : cases) {
      QVERIFY2(SkillRowText::copyTitle(c.copy) == c.title, c.name);
      QVERIFY2(SkillRowText::copySubtitle(c.copy) == c.subtitle,
               (c.name + std::string(": ") + SkillRowText::copySubtitle(c.copy)).c_str());
      SkillListModel rows;
      rows.show({c.copy, numbered(skill("Deploy"), 9)}, {"deploy"});
      const QModelIndex row = rowOfSkill(rows, c.copy.file);
      QCOMPARE(rows.kind(row), Kind::copy);
      QCOMPARE(row.data(SkillListModel::copyTitleRole).toString(), QString::fromStdString(c.title));
      QVERIFY2(row.data(SkillListModel::agentsRole).toStringList() == c.badges, c.name);
      QVERIFY2(row.data(SkillListModel::unavailableRole).toString() == c.circle, c.name);
    }
  }

  void skillRowMarksTable() {
    struct Case {
      const char* name;
      std::set<std::string> agents;
      Availability availability;
      QStringList tips;  // of the marks after the ownership label, left to right
    };
    const Case cases[] = {
        {"Claude only", {"Claude"}, Availability::available, {"Available to Claude"}},
        {"Codex only", {"Codex"}, Availability::available, {"Available to Codex"}},
        {"both, Claude first whatever the order", {"Codex", "Claude"}, Availability::available,
         {"Available to Claude", "Available to Codex"}},
        {"none: the dashed circle tells the availability", {}, Availability::older, {"Other cached version"}},
        {"none, not verified", {}, Availability::unknown, {"Unverified"}},
        {"only other agents: nothing", {"Gemini"}, Availability::available, {}},
    };
    SkillRowDelegate delegate;
    for (const auto& c : cases) {
      Skill s = skill("Deploy", c.agents);
      s.availability = c.availability;
      SkillListModel rows;
      rows.show({s}, {});
      const QModelIndex row = rows.index(0);
      QCOMPARE(rows.kind(row), Kind::skill);
      QCOMPARE(row.data(SkillListModel::ownershipRole).toString(), "Yours");
      QStyleOptionViewItem option;
      option.rect = QRect(0, 0, 360, delegate.sizeHint(option, row).height());
      QStringList tips;
      int lastRight = 0;
      for (const auto& area : delegate.hitAreas(option, row)) {
        tips << area.toolTip;
        // The marks sit at the trailing edge, in order.
        QVERIFY2(area.rect.left() > lastRight && area.rect.right() <= 360 - 18 && area.rect.left() > 300, c.name);
        lastRight = area.rect.right();
      }
      QVERIFY2(tips == c.tips, c.name);
      for (const QString& tip : c.tips)
        QVERIFY2(row.data(Qt::AccessibleTextRole).toString().endsWith(tip) ||
                     row.data(Qt::AccessibleTextRole).toString().contains(tip + ","),
                 c.name);
    }
    const char* texts[] = {"Available",   "Enabled plugin",       "Configured plugin", "Disabled",
                           "Cached only", "Other cached version", "Unverified"};
    QCOMPARE(allAvailabilities().size(), std::size(texts));
    for (std::size_t i = 0; i < std::size(texts); ++i)
      QCOMPARE(SkillRowText::availability(allAvailabilities()[i]), std::string_view(texts[i]));
    for (const char* symbol : {"circle.dashed", "chevron.right"})
      QVERIFY2(!Symbols::pixmap(symbol, 13, Qt::black).isNull(), symbol);
  }

  void longTextsKeepToTheirLines() {
    std::string words;
    for (int i = 0; i < 80; ++i) words += "word" + std::to_string(i) + " ";
    const Skill shortOne = skill("Deploy", {"Claude", "Codex"});
    Skill longOne = numbered(skill(std::string(120, 'N'), {"Claude", "Codex"}), 1);
    longOne.summary = words;
    longOne.managed = true;
    longOne.sources = {"A source with a long name " + words};
    SkillListModel rows;
    rows.show({shortOne, longOne}, {});
    SkillRowDelegate delegate;
    QListView view;
    view.setModel(&rows);
    view.setItemDelegate(&delegate);
    view.resize(360, 240);
    view.setCurrentIndex(rows.index(1));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    shot(view, "SkillListTest", "long-texts");

    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 360, 100);
    const int one = delegate.sizeHint(option, rows.index(0)).height();
    const int two = delegate.sizeHint(option, rows.index(1)).height();
    // The summary stops after its second line; the name and label keep one.
    QCOMPARE(two, one + QFontMetrics(Style::font(Style::Text::callout)).lineSpacing());
    option.rect.setHeight(two);
    const auto areas = delegate.hitAreas(option, rows.index(1));
    QCOMPARE(areas.size(), std::size_t(2));
    QVERIFY(areas.back().rect.right() < 360 && areas.front().rect.left() > 300);
  }

  // Measuring a row shapes its summary: a turn of the event loop measures a
  // share of the new summaries, the others count as two lines until later
  // turns have measured them, and the view then lays its rows out again.
  void manyRowsAreMeasuredOverSeveralTurns() {
    constexpr int kRows = 1500;
    std::string words;
    for (int i = 0; i < 30; ++i) words += "word" + std::to_string(i) + " ";
    std::vector<Skill> skills;
    for (int i = 0; i < kRows; ++i) {
      Skill s = skill("Measured " + std::to_string(i));
      // Summaries no other test measured; every other one too long for a line.
      s.summary = "Measured turn " + std::to_string(i) + (i % 2 ? " " + words : std::string("."));
      skills.push_back(std::move(s));
    }
    SkillListModel rows;
    rows.show(skills, {});
    SkillRowDelegate delegate;
    QSignalSpy laidOut(&delegate, &SkillRowDelegate::sizeHintChanged);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 360, 100);
    const auto heights = [&] {
      QList<int> out;
      for (int r = 0; r < kRows; ++r) out << delegate.sizeHint(option, rows.index(r)).height();
      return out;
    };
    const QList<int> first = heights();
    const int one = first[0];
    const int two = first[1];
    QCOMPARE(two, one + QFontMetrics(Style::font(Style::Text::callout)).lineSpacing());
    // The last short summaries were not measured in the first turn.
    QCOMPARE(first[kRows - 2], two);
    QVERIFY(laidOut.isEmpty());
    QTRY_COMPARE(laidOut.count(), 1);
    const QList<int> later = heights();
    for (int r = 0; r < kRows; ++r) QVERIFY2(later[r] == (r % 2 ? two : one), qPrintable(QString::number(r)));
    // Other skills in the rows, as long as the first ones: each row is as
    // tall as its own summary, not as the skill shown there before.
    for (auto& s : skills) s.summary = s.summary.size() > 40 ? "Short now." : "Long now " + words;
    rows.show(skills, {});
    const QList<int> swapped = heights();
    for (int r = 0; r < kRows; ++r) QVERIFY2(swapped[r] == (r % 2 ? one : two), qPrintable(QString::number(r)));
  }

  // --- The list over a real host ----------------------------------------------------------------

  void listsTheLibraryGroupedAndOpensGroups() {
    library();
    GroupedSkillList list(model());
    list.resize(360, 560);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QCOMPARE(list.objectName(), "skillList");
    QCOMPARE(list.accessibleName(), "Skills");
    auto& rows = *list.rows();
    const QModelIndex header = rowNamed(rows, Kind::header, "Deploy");
    QVERIFY(header.isValid());
    QCOMPARE(header.data(SkillListModel::expandedRole).toBool(), false);
    QCOMPARE(header.data(SkillListModel::accessibleValueRole).toString(), "Collapsed");
    QCOMPARE(header.data(Qt::AccessibleDescriptionRole).toString(), "Show or hide the individual installations");
    shot(list, "SkillListTest", "deploy-closed");

    click(list, header);
    const QModelIndex open = rowNamed(rows, Kind::header, "Deploy");
    QCOMPARE(open.data(SkillListModel::expandedRole).toBool(), true);
    QCOMPARE(open.data(SkillListModel::accessibleValueRole).toString(), "Expanded");
    const int count = open.data(SkillListModel::copyCountRole).toInt();
    QCOMPARE(open.data(Qt::AccessibleTextRole).toString(), QString("Deploy, %1 copies").arg(count));
    const QModelIndex footer = rows.indexOfGroup(open.data(SkillListModel::idRole).toString().toStdString(),
                                                 Kind::footer);
    QCOMPARE(footer.row(), open.row() + count + 1);
    QCOMPARE(footer.data(Qt::DisplayRole).toString(), "Compare copies\u2026");
    shot(list, "SkillListTest", "deploy-open");

    // Header and footer are never selected; a click on a header toggles it.
    for (const QModelIndex& index : {open, footer}) QVERIFY(!(rows.flags(index) & Qt::ItemIsSelectable));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(footer).bottomRight() - QPoint(20, 2));
    QVERIFY(!model().selection());
    QVERIFY(list.selectionModel()->selectedIndexes().isEmpty());
    click(list, open);
    QVERIFY(list.expanded().empty());
    QVERIFY(!model().selection());

    // Opening a group scrolled into view leaves the list where it was.
    list.resize(360, 120);
    QCoreApplication::processEvents();
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
    const int scrolled = list.verticalScrollBar()->value();
    QVERIFY(scrolled > 0);
    click(list, rowNamed(rows, Kind::header, "Deploy"));
    QCOMPARE(list.expanded().size(), std::size_t(1));
    QCOMPARE(list.verticalScrollBar()->value(), scrolled);
  }

  // The rows are made again when other skills pass the filters, not when
  // what the filters read changes and the same skills pass.
  void refiltersWithoutRebuildingTheSameRows() {
    library();
    GroupedSkillList list(model());
    QSignalSpy rebuilt(list.rows(), &QAbstractItemModel::modelReset);
    const QStringList names = column(*list.rows(), SkillListModel::nameRole);
    emit model().presentationsChanged();
    emit model().updateEntriesChanged();
    QCOMPARE(rebuilt.count(), 0);
    model().setSearch("Deploy");
    QCOMPARE(rebuilt.count(), 1);
    QCOMPARE(column(*list.rows(), SkillListModel::nameRole), QStringList{"Deploy"});
    emit model().presentationsChanged();
    QCOMPARE(rebuilt.count(), 1);
    model().setSearch("");
    QCOMPARE(column(*list.rows(), SkillListModel::nameRole), names);
    // New texts alone change no row; anything a row shows lists them again.
    // The summaries' widths kept follow the rows to their new skills (the
    // first summary made two lines long).
    std::vector<Skill> changed = model().skills();
    std::string words;
    for (int i = 0; i < 40; ++i) words += "word ";
    changed.front().summary = words;
    model().setSkills(changed);
    const auto heights = [&] {
      QStyleOptionViewItem option;
      option.widget = &list;
      QList<int> out;
      for (int row = 0; row < list.rows()->rowCount(); ++row)
        out << list.itemDelegate()->sizeHint(option, list.rows()->index(row)).height();
      return out;
    };
    const QList<int> measured = heights();
    QVERIFY(measured.front() > measured.back());
    const int reset = rebuilt.count();
    for (auto& skill : changed) skill.body += "\nOne more line.\n";
    model().setSkills(changed);
    QCOMPARE(rebuilt.count(), reset);
    QCOMPARE(heights(), measured);
    // The rows kept read the new skills: the ones they were made from are gone.
    for (int row = 0; row < list.rows()->rowCount(); ++row)
      if (const Skill* shown = list.rows()->skillAt(list.rows()->index(row)))
        QVERIFY(shown->body.ends_with("One more line.\n"));
    changed.front().summary = "Changed.";
    model().setSkills(changed);
    QCOMPARE(rebuilt.count(), reset + 1);
  }

  // Row heights follow the summaries at the list's width now: a search that
  // hides the scroll bar, then clearing it, lays the rows out at the width
  // left beside the bar, so that a summary that wraps only there takes its
  // two lines and no row runs into the next.
  void rowsFollowTheWidthBesideTheScrollBar() {
    library();
    // The wrapping row first, so that it would run into the next.
    Skill wrapping = skill("Wrapping", {"Claude"});
    wrapping.summary = "Wraps onto a second line only beside the scroll bar of the list, then runs on.";
    std::vector<Skill> skills{wrapping};
    for (int i = 0; i < 30; ++i) skills.push_back(skill("Zone " + std::to_string(i), {"Claude"}));
    model().setSkills(skills);
    GroupedSkillList list(model());
    auto& rows = *list.rows();
    const QModelIndex wrappingRow = rowNamed(rows, Kind::skill, "Wrapping");
    const QModelIndex fillerRow = rowNamed(rows, Kind::skill, "Zone 0");
    QVERIFY(wrappingRow.isValid() && fillerRow.isValid() && wrappingRow.row() < fillerRow.row());
    const auto hintAt = [&](int width, const QModelIndex& index) {
      QStyleOptionViewItem option;
      option.rect = QRect(0, 0, width, 100);
      return list.itemDelegate()->sizeHint(option, index).height();
    };
    const int oneLine = hintAt(2000, fillerRow);
    QCOMPARE(hintAt(2000, wrappingRow), oneLine);
    // The narrowest width that keeps the summary on one line, less half a
    // scroll bar: one line without the bar, two beside it.
    int fits = 2000;
    while (fits > 100 && hintAt(fits - 1, wrappingRow) == oneLine) --fits;
    QVERIFY(fits > 100);
    const int bar = list.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list.verticalScrollBar());
    QVERIFY(bar > 1);
    list.resize(fits + bar / 2, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    model().setSearch("Wrapping");
    QCOMPARE(column(rows, SkillListModel::nameRole), QStringList{"Wrapping"});
    QTRY_VERIFY(!list.verticalScrollBar()->isVisible());
    model().setSearch("");
    QCOMPARE(rows.rowCount(), 31);
    QTRY_VERIFY(list.verticalScrollBar()->isVisible());
    QCoreApplication::processEvents();
    shot(list, "SkillListTest", "search-cleared-beside-scroll-bar");
    QStyleOptionViewItem option;
    option.widget = &list;
    const QModelIndex wrapped = rowNamed(rows, Kind::skill, "Wrapping");
    QVERIFY(list.itemDelegate()->sizeHint(option, wrapped).height() > oneLine);
    for (int row = 0; row < rows.rowCount(); ++row) {
      const QModelIndex index = rows.index(row);
      const QRect rect = list.visualRect(index);
      QVERIFY2(rect.height() == list.itemDelegate()->sizeHint(option, index).height(),
               qPrintable(index.data(SkillListModel::nameRole).toString()));
      if (row + 1 < rows.rowCount())
        QVERIFY2(rect.bottom() < list.visualRect(rows.index(row + 1)).top(),
                 qPrintable(index.data(SkillListModel::nameRole).toString()));
    }
  }

  void selectsThroughTheModel() {
    library();
    GroupedSkillList list(model());
    list.resize(360, 560);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    auto& rows = *list.rows();

    click(list, rowOfSkill(rows, paths.claudeOnly));
    QCOMPARE(model().selection(), paths.claudeOnly.string());
    QCOMPARE(selectedIds(list), QStringList{QString::fromStdString(paths.claudeOnly.string())});

    // With an edit open, "Cancel" keeps the skill and the view shows it again.
    model().setDraft("changed");
    world.prompts->answer("Cancel");
    click(list, rowOfSkill(rows, paths.builtIn));
    QCOMPARE(world.prompts->alerts.size(), std::size_t(1));
    QCOMPARE(world.prompts->alerts.front().message, "Save your changes?");
    QCOMPARE(model().selection(), paths.claudeOnly.string());
    QCOMPARE(selectedIds(list), QStringList{QString::fromStdString(paths.claudeOnly.string())});
    model().setDraft(model().baseline());

    // A selection made elsewhere shows in the view.
    model().select(paths.builtIn.string());
    QCOMPARE(selectedIds(list), QStringList{QString::fromStdString(paths.builtIn.string())});

    // The keys move through the model too; on a header they open it.
    list.setFocus();
    QTest::keyClick(list.viewport(), Qt::Key_Down);
    QTRY_COMPARE(model().selection().value_or(""), paths.claudeOnly.string());
    QTest::keyClick(list.viewport(), Qt::Key_Down);
    QCOMPARE(rows.kind(list.currentIndex()), Kind::header);
    QTest::keyClick(list.viewport(), Qt::Key_Space);
    QCOMPARE(list.expanded().size(), std::size_t(1));
    QCOMPARE(model().selection().value_or(""), paths.claudeOnly.string());
    QCOMPARE(selectedIds(list), QStringList{QString::fromStdString(paths.claudeOnly.string())});

    // The context menu of a skill row is its availability menu.
    const QRect rect = list.visualRect(rowOfSkill(rows, paths.builtIn));
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, rect.center(), list.viewport()->mapToGlobal(rect.center()));
    QCoreApplication::sendEvent(list.viewport(), &menuEvent);
    QTRY_VERIFY(list.findChild<SkillAvailabilityMenu*>());
    list.findChild<SkillAvailabilityMenu*>()->close();
  }

  // The focus coming back to the list (a window made active again once an
  // alert went, or Tab) without a current row: while the selected skill has
  // no row (here the search hides it), the row the view would make current
  // is not chosen, so that its unsaved edit is not asked about, nor the
  // prompt's closing asked again; with nothing selected, the first row is
  // chosen as before.
  void theFocusComingBackChoosesNoRowForAHiddenSelection() {
    library();
    GroupedSkillList list(model());
    list.resize(360, 560);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    auto& rows = *list.rows();
    const auto focusIn = [&] {
      list.clearFocus();
      QFocusEvent event(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
      QCoreApplication::sendEvent(&list, &event);
      QCoreApplication::processEvents();
    };
    // The list shown took the focus and chose its first row.
    QTRY_VERIFY(model().selection().has_value());

    model().select(paths.claudeOnly.string());
    model().setDraft("changed");
    model().setSearch("Builtin");
    QCOMPARE(rows.rowCount(), 1);
    QVERIFY(!list.currentIndex().isValid());
    QVERIFY(world.prompts->alerts.empty());
    for (int again = 0; again < 3; ++again) focusIn();
    QCOMPARE(world.prompts->alerts.size(), std::size_t(0));
    QCOMPARE(model().selection(), paths.claudeOnly.string());
    QCOMPARE(model().draft(), std::string("changed"));
    QVERIFY(!list.currentIndex().isValid());
    QVERIFY(selectedIds(list).isEmpty());

    model().setDraft(model().baseline());
    model().select(std::nullopt);
    focusIn();
    QCOMPARE(model().selection().value_or(""), paths.builtIn.string());
    QCOMPARE(selectedIds(list), QStringList{QString::fromStdString(paths.builtIn.string())});
  }

  void revealsTheSelectedCopy() {
    library();
    GroupedSkillList list(model());
    list.resize(360, 560);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    auto& rows = *list.rows();
    const std::string deploy = groupingKey("Deploy").toStdString();

    // Selected from elsewhere while closed: the group opens and shows it.
    model().select(paths.deploy.string());
    QVERIFY(list.expanded().contains(deploy));
    QCOMPARE(selectedIds(list), QStringList{QString::fromStdString(paths.deploy.string())});

    // Closing it keeps the selection, and the group stays closed.
    list.toggle(deploy);
    QVERIFY(!list.expanded().contains(deploy));
    QCOMPARE(model().selection(), paths.deploy.string());
    QVERIFY(selectedIds(list).isEmpty());
    model().setStatusFilter("All on disk");  // no change: nothing reopens
    QVERIFY(!list.expanded().contains(deploy));

    // A filter change that puts the selection into a group opens it.
    list.toggle(deploy);
    list.toggle(deploy);
    model().setSearch("Ships the app");
    QVERIFY(!list.expanded().contains(deploy));
    QCOMPARE(rows.kind(rowOfSkill(rows, paths.deploy)), Kind::skill);
    model().setSearch("");
    QVERIFY(list.expanded().contains(deploy));
    QCOMPARE(rows.kind(rowOfSkill(rows, paths.deploy)), Kind::copy);

    // A new list starts closed and opens the selection's group once shown.
    GroupedSkillList another(model());
    QVERIFY(another.expanded().empty());
    another.show();
    QVERIFY(QTest::qWaitForWindowExposed(&another));
    QVERIFY(another.expanded().contains(deploy));
  }

  // An open group whose skills all leave the list (a search that passes
  // none of them, a listing without them) is open again when they come
  // back, with no selection among them to open it.
  void anOpenGroupIsOpenWhenItsSkillsComeBack() {
    library();
    GroupedSkillList list(model());
    list.resize(360, 560);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    auto& rows = *list.rows();
    const std::string deploy = groupingKey("Deploy").toStdString();
    model().select(paths.builtIn.string());
    list.toggle(deploy);
    QVERIFY(rows.indexOfGroup(deploy, Kind::header).data(SkillListModel::expandedRole).toBool());
    const std::vector<ruroz::Skill> all = model().skills();
    std::vector<ruroz::Skill> without;
    for (const auto& skill : all)
      if (groupingKey(skill.name).toStdString() != deploy) without.push_back(skill);
    QVERIFY(without.size() < all.size());
    const std::function<void()> leaves[] = {
        [&] { model().setSearch("Builtin"); },
        [&] { model().setSkills(without); },
    };
    const std::function<void()> comesBack[] = {
        [&] { model().setSearch(""); },
        [&] { model().setSkills(all); },
    };
    for (std::size_t way = 0; way < std::size(leaves); ++way) {
      leaves[way]();
      QVERIFY2(!rows.indexOfGroup(deploy, Kind::header).isValid(), qPrintable(QString::number(way)));
      QVERIFY(!rowOfSkill(rows, paths.deploy).isValid());
      comesBack[way]();
      QVERIFY2(rows.indexOfGroup(deploy, Kind::header).data(SkillListModel::expandedRole).toBool(),
               qPrintable(QString::number(way)));
      QCOMPARE(rows.kind(rowOfSkill(rows, paths.deploy)), Kind::copy);
      QCOMPARE(model().selection(), paths.builtIn.string());
    }
  }

  void comparesAGroupsCopies() {
    library();
    QWidget window;
    auto* list = new GroupedSkillList(model(), &window);
    window.resize(360, 560);
    list->resize(360, 560);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto& rows = *list->rows();
    const std::string deploy = groupingKey("Deploy").toStdString();
    list->toggle(deploy);
    const QModelIndex footer = rows.indexOfGroup(deploy, Kind::footer);
    QRect link;
    for (const auto& area : list->rowDelegate()->hitAreas(list->rowOption(footer), footer))
      if (area.area == SkillRowDelegate::Area::compare) link = area.rect;
    QVERIFY(!link.isEmpty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, link.center());
    QVERIFY(list->comparison());
    QCOMPARE(list->comparison()->id, deploy);
    auto* sheet = window.findChild<CompareSkillCopiesView*>();
    QVERIFY(sheet);
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    sheet->reject();
    QVERIFY(!list->comparison());
    QVERIFY(!model().selection());

    // Tool tips by the part of the row under the pointer.
    const QModelIndex copy = rows.indexOfSkill(paths.deploy.string());
    const auto areas = list->rowDelegate()->hitAreas(list->rowOption(copy), copy);
    QVERIFY(!areas.empty());
    QHelpEvent help(QEvent::ToolTip, areas.front().rect.center(),
                    list->viewport()->mapToGlobal(areas.front().rect.center()));
    QCoreApplication::sendEvent(list->viewport(), &help);
    QTRY_COMPARE(QToolTip::text(), areas.front().toolTip);
  }
};

RUROZ_TEST(SkillListTest)
#include "skill_list_test.moc"

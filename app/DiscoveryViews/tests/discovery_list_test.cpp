// The Discover pane's list: which entries pass the source, kind and search
// filters, how installs of one plugin collapse into one row, the pages of
// rows, the selection a filter change keeps or drops, the source rules that
// follow the query and the repositories, and the display form of names.
#include <QObject>
#include <QTest>

#include "discovery_list.h"
#include "qtest_main.h"

using namespace ruroz;

namespace {

const std::string kAcme = "https://github.com/acme/skills";
const std::string kOcto = "https://github.com/octo/skills";

DiscoveryEntry skill(std::string name, std::string summary, std::string author, std::string repository,
                     std::string folder, bool starter, std::optional<std::string> repositorySource) {
  CatalogSkill s;
  s.name = std::move(name);
  s.summary = std::move(summary);
  s.author = std::move(author);
  s.repository = std::move(repository);
  s.folder = std::move(folder);
  s.ref = "main";
  return DiscoveryEntry::forSkill(std::move(s), starter, std::move(repositorySource));
}

DiscoveryEntry plugin(AgentTool agent, std::string selector, std::string scope, std::string name, std::string summary) {
  AgentPlugin p;
  p.agent = agent;
  p.selector = std::move(selector);
  p.scope = std::move(scope);
  p.name = std::move(name);
  p.summary = std::move(summary);
  p.installed = true;
  return DiscoveryEntry::forPlugin(std::move(p));
}

// A featured skill, a repository skill, a saved skill, one plugin at two
// scopes for Claude and at user scope for Codex, and another Claude plugin.
// A plugin row is tagged "<agent>:<selector>:<scope>", a skill row by name.
const std::vector<DiscoveryEntry>& catalogue() {
  static const std::vector<DiscoveryEntry> entries{
      skill("pdf-tools", "Fills in forms", "Acme", kAcme, "pdf-tools", true, std::nullopt),
      skill("Code Review", "Reviews pull requests", "Octocat", kOcto, "code-review", false, kOcto),
      skill("release-notes", "Writes the notes of a release", "Ada", kAcme, "release-notes", false, std::nullopt),
      plugin(AgentTool::claude, "lint@tools", "project", "lint", "Checks the style"),
      plugin(AgentTool::claude, "lint@tools", "user", "lint", "Checks the style"),
      plugin(AgentTool::codex, "lint@tools", "user", "lint", "Checks the style"),
      plugin(AgentTool::claude, "deploy@infra", "local", "deploy", "Ships the build"),
  };
  return entries;
}

QString tag(const DiscoveryEntry& e) {
  if (e.plugin) return QString::fromStdString(e.id()).mid(QStringLiteral("plugin:").size());
  return QString::fromStdString(e.skill->name);
}

QStringList tags(const std::vector<DiscoveryEntry>& entries) {
  QStringList out;
  for (const auto& e : entries) out << tag(e);
  return out;
}

std::string idOf(const QString& wanted) {
  for (const auto& e : catalogue())
    if (tag(e) == wanted) return e.id();
  return "missing " + wanted.toStdString();
}

DiscoveryList list(bool pluginsOnly, std::string source, std::string query = "") {
  DiscoveryList l;
  l.pluginsOnly = pluginsOnly;
  l.source = std::move(source);
  l.query = std::move(query);
  return l;
}

// `count` repository skills "skill-0", "skill-1", … of one repository.
std::vector<DiscoveryEntry> manySkills(int count) {
  std::vector<DiscoveryEntry> out;
  for (int n = 0; n < count; ++n) {
    const std::string name = "skill-" + std::to_string(n);
    out.push_back(skill(name, "A skill", "Octocat", kOcto, name, false, kOcto));
  }
  return out;
}

}  // namespace

class DiscoveryListTest : public QObject {
  Q_OBJECT

 private slots:
  void filters_data() {
    QTest::addColumn<bool>("pluginsOnly");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("passing");
    const QStringList allSkills{"pdf-tools", "Code Review", "release-notes"};
    const QStringList allPlugins{"Claude:lint@tools:project", "Claude:lint@tools:user", "Codex:lint@tools:user",
                                 "Claude:deploy@infra:local"};
    // Sources and kinds.
    QTest::newRow("featured only") << false << "recommended"
                                   << "" << QStringList{"pdf-tools"};
    QTest::newRow("every skill, no plugin") << false << "all"
                                            << "" << allSkills;
    QTest::newRow("saved") << false << "saved"
                           << "" << QStringList{"release-notes"};
    QTest::newRow("a repository") << false << QString::fromStdString(kOcto) << "" << QStringList{"Code Review"};
    QTest::newRow("an agent lists no skill") << false << "Claude"
                                             << "" << QStringList{};
    QTest::newRow("every plugin, no skill") << true << "all"
                                            << "" << allPlugins;
    QTest::newRow("no featured plugin") << true << "recommended"
                                        << "" << QStringList{};
    QTest::newRow("an agent") << true << "Claude"
                              << ""
                              << QStringList{"Claude:lint@tools:project", "Claude:lint@tools:user",
                                             "Claude:deploy@infra:local"};
    QTest::newRow("a marketplace") << true << "Codex:tools"
                                   << "" << QStringList{"Codex:lint@tools:user"};
    QTest::newRow("sources are case-sensitive") << true << "claude:tools"
                                                << "" << QStringList{};
    // Search terms.
    QTest::newRow("whitespace only") << false << "all"
                                     << " \t " << allSkills;
    QTest::newRow("two words, mixed case, extra spaces, inside words")
        << false << "all"
        << "  ReVIEW\t  pUll  " << QStringList{"Code Review"};
    QTest::newRow("every term must occur") << false << "all"
                                           << "review notes" << QStringList{};
    QTest::newRow("terms in any order") << false << "all"
                                        << "release writes" << QStringList{"release-notes"};
    QTest::newRow("publisher") << false << "all"
                               << "octocat" << QStringList{"Code Review"};
    QTest::newRow("source label") << false << "all"
                                  << "saved skills" << QStringList{"release-notes"};
    QTest::newRow("featured label") << false << "all"
                                    << "recommended" << QStringList{"pdf-tools"};
    QTest::newRow("a repository only through its label") << false << "all"
                                                         << "github" << QStringList{"Code Review"};
    QTest::newRow("plugin summary") << true << "all"
                                    << "ships" << QStringList{"Claude:deploy@infra:local"};
    QTest::newRow("marketplace as publisher")
        << true << "Claude"
        << "TOOLS" << QStringList{"Claude:lint@tools:project", "Claude:lint@tools:user"};
    QTest::newRow("agent in the source label") << true << "all"
                                               << "codex" << QStringList{"Codex:lint@tools:user"};
    QTest::newRow("the scope is no search text") << true << "all"
                                                 << "project" << QStringList{};
  }

  void filters() {
    QFETCH(bool, pluginsOnly);
    QFETCH(QString, source);
    QFETCH(QString, query);
    QFETCH(QStringList, passing);
    QCOMPARE(tags(list(pluginsOnly, source.toStdString(), query.toStdString()).filterEntries(catalogue())), passing);
  }

  void nonASCIITextsAreLowered() {
    const std::vector<DiscoveryEntry> entries{
        skill("ÉCOLE", "Über alles", "Zoë", kAcme, "ecole", true, std::nullopt),
        skill("ecole", "uber", "zoe", kAcme, "plain", true, std::nullopt),
    };
    QCOMPARE(tags(list(false, "all", "école ÜBER").filterEntries(entries)), QStringList{"ÉCOLE"});
    QCOMPARE(tags(list(false, "all", "zoë").filterEntries(entries)), QStringList{"ÉCOLE"});
  }

  void rowsPerVariant_data() {
    QTest::addColumn<bool>("pluginsOnly");
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("user scope shown in the place of the first install")
        << true << QStringList{"Claude:deploy@infra:local", "Claude:lint@tools:project", "Claude:lint@tools:user"}
        << QStringList{"Claude:deploy@infra:local", "Claude:lint@tools:user"};
    QTest::newRow("first install without a user scope")
        << true << QStringList{"Claude:lint@tools:project", "Claude:deploy@infra:local"}
        << QStringList{"Claude:lint@tools:project", "Claude:deploy@infra:local"};
    QTest::newRow("Claude and Codex are two rows")
        << true << QStringList{"Codex:lint@tools:user", "Claude:lint@tools:project", "Claude:lint@tools:user"}
        << QStringList{"Codex:lint@tools:user", "Claude:lint@tools:user"};
    QTest::newRow("the skills' rows hold no plugin")
        << false << QStringList{"Claude:lint@tools:user", "Code Review", "Codex:lint@tools:user"}
        << QStringList{"Code Review"};
  }

  void rowsPerVariant() {
    QFETCH(bool, pluginsOnly);
    QFETCH(QStringList, given);
    QFETCH(QStringList, rows);
    std::vector<DiscoveryEntry> entries;
    for (const QString& t : given)
      for (const auto& e : catalogue())
        if (tag(e) == t) entries.push_back(e);
    QCOMPARE(tags(list(pluginsOnly, "all").updateResults(entries).results), rows);
  }

  void oneRowPerSkillID() {
    std::vector<DiscoveryEntry> entries = catalogue();
    auto fork = skill("Code Review fork", "Reviews pull requests", "Octocat", kOcto, "code-review", false, kOcto);
    entries.insert(entries.begin(), fork);
    QCOMPARE(tags(list(false, "all").updateResults(entries).results),
             (QStringList{"Code Review fork", "pdf-tools", "release-notes"}));
  }

  void selectedVariantAndItsRow() {
    DiscoveryList l = list(true, "all").updateResults(catalogue());
    l.selected = idOf("Claude:lint@tools:project");
    QCOMPARE(selectedItem(catalogue(), l.selected)->id(), *l.selected);
    QCOMPARE(tags(variants(catalogue(), l.selected)),
             (QStringList{"Claude:lint@tools:project", "Claude:lint@tools:user"}));
    QCOMPARE(l.rowSelection(catalogue()), std::optional(idOf("Claude:lint@tools:user")));

    l.selected = idOf("Codex:lint@tools:user");
    QCOMPARE(l.rowSelection(catalogue()), l.selected);
    QCOMPARE(variants(catalogue(), l.selected).size(), std::size_t(1));

    l.selected = "plugin:Claude:gone@tools:user";
    QVERIFY(!selectedItem(catalogue(), l.selected));
    QVERIFY(variants(catalogue(), l.selected).empty());
    QVERIFY(!l.rowSelection(catalogue()));

    // An entry the filters hide has no row to highlight.
    l = list(true, "Codex:tools").updateResults(catalogue());
    l.selected = idOf("Claude:lint@tools:user");
    QVERIFY(!l.rowSelection(catalogue()));
  }

  void pagesOfRows() {
    const auto entries = manySkills(450);
    DiscoveryList l = list(false, "all").updateResults(entries);
    QCOMPARE(l.results.size(), std::size_t(450));
    QCOMPARE(l.shownResults().size(), std::size_t(200));
    QCOMPARE(l.showMoreTitle(), std::optional<std::string>("Show More (250 remaining)"));
    l = l.showMore();
    QCOMPARE(l.shownResults().size(), std::size_t(400));
    QCOMPARE(l.showMoreTitle(), std::optional<std::string>("Show More (50 remaining)"));
    l = l.showMore();
    QCOMPARE(l.shownResults().size(), std::size_t(450));
    QCOMPARE(tag(l.shownResults().back()), QStringLiteral("skill-449"));
    QCOMPARE(l.remaining(), 0);
    QVERIFY(!l.showMoreTitle());

    // A new query or source starts again at the first page.
    DiscoveryList queried = l.showMore().withQuery("skill", entries);
    QCOMPARE(queried.limit, 200);
    QCOMPARE(queried.shownResults().size(), std::size_t(200));
    DiscoveryList sourced = l.withSource(kOcto, entries);
    QCOMPARE(sourced.limit, 200);
    QCOMPARE(sourced.remaining(), 250);
    // Setting what is already set changes nothing.
    QCOMPARE(l.withQuery("", entries).limit, l.limit);
  }

  void selectionAfterFilterChange_data() {
    QTest::addColumn<bool>("pluginsOnly");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("newSource");
    QTest::addColumn<QString>("newQuery");
    QTest::addColumn<bool>("kept");
    QTest::newRow("still matching the query") << false << "all"
                                              << "Code Review"
                                              << "all"
                                              << "pull" << true;
    QTest::newRow("hidden by the query") << false << "all"
                                         << "Code Review"
                                         << "all"
                                         << "pdf" << false;
    QTest::newRow("hidden by the source") << false << "all"
                                          << "Code Review"
                                          << "saved"
                                          << "" << false;
    QTest::newRow("merged into the user-scope row") << true << "all"
                                                    << "Claude:lint@tools:project"
                                                    << "Claude:tools"
                                                    << "" << true;
    QTest::newRow("the other agent's install") << true << "all"
                                               << "Codex:lint@tools:user"
                                               << "Claude"
                                               << "" << false;
  }

  void selectionAfterFilterChange() {
    QFETCH(bool, pluginsOnly);
    QFETCH(QString, source);
    QFETCH(QString, selected);
    QFETCH(QString, newSource);
    QFETCH(QString, newQuery);
    QFETCH(bool, kept);
    DiscoveryList l = list(pluginsOnly, source.toStdString()).updateResults(catalogue());
    l.selected = idOf(selected);
    l = l.withSource(newSource.toStdString(), catalogue()).withQuery(newQuery.toStdString(), catalogue());
    QCOMPARE(l.selected.has_value(), kept);
    if (kept) QCOMPARE(*l.selected, idOf(selected));
  }

  void selectionBeyondTheShownRowsStays() {
    const auto entries = manySkills(450);
    DiscoveryList l = list(false, "all").updateResults(entries);
    l.selected = entries[300].id();
    l = l.withQuery("skill", entries);
    QCOMPARE(l.selected, std::optional(entries[300].id()));
    QCOMPARE(l.shownResults().size(), std::size_t(200));
    // Published entries recompute the rows and leave the selection alone.
    l = l.updateResults({});
    QVERIFY(l.results.empty());
    QCOMPARE(l.selected, std::optional(entries[300].id()));
  }

  void sourceFollowsQueryAndPane_data() {
    QTest::addColumn<bool>("pluginsOnly");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("afterQuery");
    QTest::addColumn<QString>("afterAppearing");
    QTest::newRow("typing widens the featured skills") << false << "recommended"
                                                       << "notes"
                                                       << "all"
                                                       << "recommended";
    QTest::newRow("a chosen source stays") << false << "saved"
                                           << "notes"
                                           << "saved"
                                           << "saved";
    QTest::newRow("the plugins pane starts on every source") << true << "recommended"
                                                             << "lint"
                                                             << "recommended"
                                                             << "all";
    QTest::newRow("an agent chosen in the plugins pane stays") << true << "Codex"
                                                               << "lint"
                                                               << "Codex"
                                                               << "Codex";
  }

  void sourceFollowsQueryAndPane() {
    QFETCH(bool, pluginsOnly);
    QFETCH(QString, source);
    QFETCH(QString, query);
    QFETCH(QString, afterQuery);
    QFETCH(QString, afterAppearing);
    const DiscoveryList l = list(pluginsOnly, source.toStdString()).updateResults(catalogue());
    const DiscoveryList queried = l.withQuery(query.toStdString(), catalogue());
    QCOMPARE(QString::fromStdString(queried.source), afterQuery);
    QCOMPARE(queried.results, queried.updateResults(catalogue()).results);
    QCOMPARE(QString::fromStdString(l.appeared(catalogue()).source), afterAppearing);
  }

  void widenedQueryListsSavedAndRepositorySkills() {
    DiscoveryList l = list(false, "recommended").updateResults(catalogue());
    QCOMPARE(tags(l.results), QStringList{"pdf-tools"});
    l = l.withQuery("e", catalogue());
    QCOMPARE(tags(l.results), (QStringList{"pdf-tools", "Code Review", "release-notes"}));
    // Clearing the query keeps the widened source.
    l = l.withQuery("", catalogue());
    QCOMPARE(l.source, std::string(DiscoveryList::kAll));
  }

  void removedRepositoryFilterFallsBack_data() {
    QTest::addColumn<bool>("pluginsOnly");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("octoEnabled");
    QTest::addColumn<bool>("octoListed");
    QTest::addColumn<QString>("after");
    const QString octo = QString::fromStdString(kOcto);
    QTest::newRow("enabled repository") << false << octo << true << true << octo;
    QTest::newRow("disabled repository") << false << octo << false << true << "recommended";
    QTest::newRow("removed repository") << false << octo << true << false << "recommended";
    QTest::newRow("saved skills") << false << "saved" << true << false << "saved";
    QTest::newRow("every source") << false << "all" << true << false << "all";
    QTest::newRow("plugins pane") << true << "Claude:tools" << true << false << "Claude:tools";
  }

  void removedRepositoryFilterFallsBack() {
    QFETCH(bool, pluginsOnly);
    QFETCH(QString, source);
    QFETCH(bool, octoEnabled);
    QFETCH(bool, octoListed);
    QFETCH(QString, after);
    std::vector<SkillRepository> repositories{{kAcme, true}};
    if (octoListed) repositories.push_back({kOcto, octoEnabled});
    const DiscoveryList l = list(pluginsOnly, source.toStdString()).updateResults(catalogue());
    const DiscoveryList next = l.repositoriesChanged(repositories, catalogue());
    QCOMPARE(QString::fromStdString(next.source), after);
    QCOMPARE(next.results, next.updateResults(catalogue()).results);
  }

  void displayNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("abbreviation and word") << "pdf-tools"
                                           << "PDF Tools";
    QTest::newRow("underscores and dashes") << "mcp_server-api"
                                            << "MCP Server API";
    QTest::newRow("empty pieces dropped") << "data--viz"
                                          << "Data Viz";
    QTest::newRow("a name with a space unchanged") << "Code Review"
                                                   << "Code Review";
    QTest::newRow("a spaced name keeps its dashes") << "my skill-kit"
                                                    << "my skill-kit";
    QTest::newRow("two abbreviations") << "ai_seo-notes"
                                       << "AI SEO Notes";
    QTest::newRow("already upper case") << "UI"
                                        << "UI";
    QTest::newRow("other letters lowered") << "gitHUB-sync"
                                           << "Github Sync";
    QTest::newRow("abbreviations only as whole words") << "apis-uid"
                                                       << "Apis Uid";
    QTest::newRow("non-ASCII first letter") << "élan_vital"
                                            << "Élan Vital";
    QTest::newRow("nothing but separators") << "-_-"
                                            << "";
  }

  void displayNames() {
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(displayName(name.toStdString())), shown);
  }

  void pluginSourcesAreDistinctAndSorted() {
    QCOMPARE(pluginSources(catalogue()), (std::vector<std::string>{"Claude:infra", "Claude:tools", "Codex:tools"}));
  }

  void importedMatchesRepositoryAndFolder() {
    const auto review = selectedItem(catalogue(), idOf("Code Review"));
    auto presentation = [](std::optional<std::string> repository, std::optional<std::string> folder) {
      SkillPresentation p;
      p.repository = std::move(repository);
      p.folder = std::move(folder);
      return p;
    };
    QVERIFY(imported(review,
                     {{"a", presentation(std::nullopt, "code-review")}, {"b", presentation(kOcto, "code-review")}}));
    QVERIFY(!imported(review, {{"a", presentation(kOcto, "other")}, {"b", presentation(kAcme, "code-review")}}));
    QVERIFY(!imported(review, {{"a", presentation(kOcto, std::nullopt)}}));
    QVERIFY(!imported(std::nullopt, {{"a", presentation(kOcto, "code-review")}}));
    // A folder of none reads as "": a skill at the repository's root.
    const auto root = std::optional(skill("root", "", "", kOcto, "", false, kOcto));
    QVERIFY(imported(root, {{"a", presentation(kOcto, std::nullopt)}}));
    const auto lint = selectedItem(catalogue(), idOf("Claude:lint@tools:user"));
    QVERIFY(!imported(lint, {{"a", presentation(kOcto, "code-review")}}));
  }
};

RUROZ_TEST(DiscoveryListTest)
#include "discovery_list_test.moc"

// The sheet that previews a plugin bundle from GitHub, against the real host
// fetching from the GitHub stand-in: the Repository field prefilled from the
// plugin's source, a preview handed on with its origin text, a failure shown
// with the fields kept, a download cancelled while the host holds it, and no
// host at all.
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <memory>

#include "Plugins/remote_bundle_view.h"
#include "qtest_main.h"
#include "ruroz_skill_core/community/skill_repository.h"
#include "screenshot.h"
#include "sources_view_helpers.h"
#include "sources_world.h"

using ruroz::AgentPlugin;
using ruroz::AgentTool;
using ruroz::PluginInspection;
using ruroz::PluginService;
using ruroz::RemoteBundleView;
using ruroz::SkillRepository;
using sources_helpers::kNotFound;
using sources_world::patience;
namespace fs = std::filesystem;

namespace {

AgentPlugin lintPlugin(const std::string& sourceDescription) {
  AgentPlugin p;
  p.agent = AgentTool::claude;
  p.name = "lint";
  p.selector = "lint@tools";
  p.sourceDescription = sourceDescription;
  return p;
}

}  // namespace

class RemoteBundleTest : public QObject {
  Q_OBJECT

  sources_world::SourcesWorld world;
  std::unique_ptr<RemoteBundleView> sheet;
  std::vector<std::pair<PluginInspection, std::string>> accepted;
  std::string commit;

  bool ready() {
    if (!world.startHost()) return false;
    world.makeModel();
    return world.settle();
  }

  RemoteBundleView& open(const std::string& sourceDescription) {
    sheet = std::make_unique<RemoteBundleView>(
        lintPlugin(sourceDescription), PluginService(*world.model),
        [this](PluginInspection inspection, std::string origin) { accepted.emplace_back(inspection, origin); });
    sheet->show();
    if (!QTest::qWaitForWindowExposed(sheet.get())) qWarning("the sheet was not exposed");
    return *sheet;
  }

  template <class T = QWidget>
  T* find(const char* name) {
    auto* found = sheet->findChild<T*>(name);
    if (!found) qWarning("no %s", name);
    return found;
  }
  QLineEdit* field(const char* name) { return find<QLineEdit>(name); }
  QPushButton* button(const char* name) { return find<QPushButton>(name); }
  QLabel* errorLabel() { return find<QLabel>("error"); }

  // What the model's session sent with each "plugins.preview".
  std::vector<ruroz::JSONValue> previewsSent() {
    std::vector<ruroz::JSONValue> out;
    for (const auto& [name, params] : world.relay->requests())
      if (name == "plugins.preview") out.push_back(params["github"]);
    return out;
  }

  bool settled() {
    return QTest::qWaitFor([&] { return !sheet->loading(); }, patience);
  }

 private slots:
  void init() {
    QVERIFY(world.setUpWorld());
    world.sandbox.extraVariables["ZEVAVED_ALLOW_LOOPBACK_ISSUER"] = "1";
    commit = sources_world::remote_bundle::publishLintBundle(*world.github);
    accepted.clear();
  }
  void cleanup() {
    sheet.reset();
    world.tearDownWorld();
  }

  // The Repository field as the plugin's source description leaves it, and
  // the origin texts of a preview.
  void prefillAndOrigin() {
    world.makeModel(sources_world::SourcesWorld::Host::none);
    const std::string web = SkillRepository::webPrefix();  // "https://<host>/"
    const std::string host = web.substr(8, web.size() - 9);
    const std::pair<std::string, std::string> cases[] = {
        {"owner/tools", web + "owner/tools"},
        {"Some-Owner/tools_2.0", web + "Some-Owner/tools_2.0"},
        {web + "owner/tools/tree/main/plugins", web + "owner/tools/tree/main/plugins"},
        {web, web},
        {"tools", ""},
        {"owner / tools", ""},
        {"owner/tools/plugins", ""},
        {"owner/tools\n", ""},
        {"/tools", ""},
        {"owner/", ""},
        {"http://" + host + "/owner/tools", ""},
        {"HTTPS://" + host + "/owner/tools", ""},
        {" " + web + "owner/tools", ""},
        {"Official marketplace", ""},
        {"", ""},
    };
    for (const auto& [source, shown] : cases) {
      open(source);
      QVERIFY2(field("repository")->text() == QString::fromStdString(shown), source.c_str());
      QVERIFY2(button("preview")->isEnabled() == !shown.empty(), source.c_str());
    }

    // Each appearance replaces what the field holds; folder and ref stay.
    open("owner/tools");
    field("repository")->setText("other/place");
    field("folder")->setText("plugins/review");
    field("ref")->setText("v1");
    sheet->hide();
    sheet->show();
    QCOMPARE(field("repository")->text(), QString::fromStdString(web + "owner/tools"));
    QCOMPARE(field("folder")->text(), QString("plugins/review"));
    QCOMPARE(field("ref")->text(), QString("v1"));
    // A source that names no repository leaves a typed one alone; spaces
    // alone are enough for the button.
    open("tools");
    field("repository")->setText("   ");
    sheet->hide();
    sheet->show();
    QCOMPARE(field("repository")->text(), QString("   "));
    QVERIFY(button("preview")->isEnabled());

    const std::tuple<std::string, std::string, std::string> origins[] = {
        {"owner/tools", "", "owner/tools"},
        {"owner/tools", "plugins/review", "owner/tools/plugins/review"},
        {web + "owner/tools/", "plugins/review", web + "owner/tools//plugins/review"},
        {" owner/tools ", " review", " owner/tools / review"},
    };
    for (const auto& [repository, folder, origin] : origins)
      QCOMPARE(RemoteBundleView::origin(repository, folder), origin);
  }

  // A preview of the prefilled repository, a folder and a ref: the sheet
  // shows the download under way with nothing editable, the host gets the
  // texts as typed, and `accept` gets the inspection and its origin text
  // once before the sheet closes.
  void previewAccepted() {
    QVERIFY(ready());
    open("owner/plugins");
    const QString repository = QString::fromStdString(SkillRepository::webPrefix() + "owner/plugins");
    QCOMPARE(field("repository")->text(), repository);
    field("folder")->setText("tools/lint");
    field("ref")->setText("main");
    QVERIFY(!find("progress")->isVisible() && !errorLabel()->isVisible());
    shot(*sheet, "RemoteBundleTest", "idle");

    world.github->set_file_delay(std::chrono::seconds(30));
    button("preview")->click();
    QVERIFY(QTest::qWaitFor([&] { return !world.github->raw_requests().empty(); }, patience));
    QVERIFY(sheet->loading());
    QCOMPARE(button("preview")->text(), QString::fromUtf8(RemoteBundleView::kDownloading));
    QVERIFY(!button("preview")->isEnabled() && button("cancel")->isEnabled());
    QVERIFY(!field("repository")->isEnabled() && !field("folder")->isEnabled() && !field("ref")->isEnabled());
    QVERIFY(find("progress")->isVisible());
    shot(*sheet, "RemoteBundleTest", "loading");
    // Neither the title bar nor a dismissal from outside ends the download.
    sheet->close();
    sheet->reject();
    QVERIFY(sheet->isVisible() && sheet->loading());

    world.github->set_file_delay(std::chrono::milliseconds(0));
    QVERIFY(settled());
    QCOMPARE(accepted.size(), std::size_t(1));
    const auto& [inspection, origin] = accepted.front();
    QCOMPARE(origin, (repository + "/tools/lint").toStdString());
    QCOMPARE(inspection.commit, std::optional(commit));
    QVERIFY(inspection.snapshotComplete && inspection.snapshotHash);
    std::vector<std::string> titles;
    for (const auto& document : inspection.preview.documents) titles.push_back(document.title);
    QVERIFY(std::ranges::find(titles, "skills/lint/SKILL.md") != titles.end());
    QVERIFY(!sheet->isVisible());
    QCOMPARE(sheet->result(), int(QDialog::Accepted));
    QVERIFY(!sheet->error());
    const auto sent = previewsSent();
    QCOMPARE(sent.size(), std::size_t(1));
    QCOMPARE(
        sent[0].write().value(),
        ruroz::JSONValue::object({{"repository", repository.toStdString()}, {"folder", "tools/lint"}, {"ref", "main"}})
            .write()
            .value());
  }

  // GitHub cannot find the repository: its sentence in red, the fields as
  // typed, and the host sent the repository alone. A new attempt clears the
  // sentence while it runs and, corrected, is accepted.
  void failureKeepsTheFields() {
    QVERIFY(ready());
    open("");
    field("repository")->setText("owner/none");
    button("preview")->click();
    QVERIFY(settled());
    QCOMPARE(sheet->error(), std::optional<std::string>(kNotFound));
    QVERIFY(errorLabel()->isVisible());
    QCOMPARE(errorLabel()->text(), QString::fromUtf8(kNotFound));
    QCOMPARE(field("repository")->text(), QString("owner/none"));
    QVERIFY(field("repository")->isEnabled() && button("preview")->isEnabled());
    QCOMPARE(button("preview")->text(), QString::fromUtf8(RemoteBundleView::kPreview));
    QVERIFY(sheet->isVisible() && accepted.empty());
    QCOMPARE(previewsSent().back().write().value(),
             ruroz::JSONValue::object({{"repository", "owner/none"}}).write().value());
    shot(*sheet, "RemoteBundleTest", "failed");

    field("repository")->setText("owner/plugins");
    field("folder")->setText("tools/lint");
    button("preview")->click();
    QVERIFY(!sheet->error() && !errorLabel()->isVisible());
    QVERIFY(settled());
    QCOMPARE(accepted.size(), std::size_t(1));
    QCOMPARE(accepted.front().second, std::string("owner/plugins/tools/lint"));
  }

  // Escape while the host holds the download closes the sheet at once; the
  // answer that comes afterwards is dropped: nothing accepted, no error.
  void cancelWhileHeld() {
    QVERIFY(ready());
    open("owner/plugins");
    field("folder")->setText("tools/lint");
    world.github->set_file_delay(std::chrono::seconds(30));
    button("preview")->click();
    QVERIFY(QTest::qWaitFor([&] { return !world.github->raw_requests().empty(); }, patience));
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([&] { return !sheet->isVisible(); }, patience));
    QCOMPARE(sheet->result(), int(QDialog::Rejected));

    world.github->set_file_delay(std::chrono::milliseconds(0));
    QVERIFY(settled());
    QTest::qWait(200);
    QVERIFY(accepted.empty());
    QVERIFY(!sheet->error() && !errorLabel()->isVisible());
    QCOMPARE(previewsSent().size(), std::size_t(1));
  }

  // Without a host client the preview fails with the missing host's
  // sentence, and the sheet stays as it was.
  void withoutHost() {
    world.makeModel(sources_world::SourcesWorld::Host::none);
    open("owner/plugins");
    field("folder")->setText("tools/lint");
    button("preview")->click();
    QVERIFY(settled());
    QCOMPARE(sheet->error(), std::optional(std::string(ruroz::HostUnavailable::text)));
    QVERIFY(errorLabel()->isVisible() && sheet->isVisible() && accepted.empty());
    QCOMPARE(field("folder")->text(), QString("tools/lint"));
    QVERIFY(button("preview")->isEnabled());
  }
};

RUROZ_TEST(RemoteBundleTest)
#include "remote_bundle_test.moc"

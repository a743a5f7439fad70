// The review of a personal skill that a plugin also ships, over the model and
// a real host: what each line pane shows and marks, when removal is only a
// preview, the checks before anything is removed, and a confirmed removal
// that leaves the copy in the host's recently removed list.
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <fstream>

#include "Sheets/duplicate_review_pane.h"
#include "Sheets/duplicate_review_view.h"
#include "library_fixture.h"
#include "library_lookups.h"
#include "model_world.h"
#include "qtest_main.h"
#include "real_host.h"
#include "screenshot.h"
#include "zevaved_testsupport/helpers.h"

using library_lookups::button;
using model_world::patience;
using model_world::World;
using ruroz::DuplicateReviewView;
using ruroz::LibraryModel;
using ruroz::ReviewLineModel;
using ruroz::ReviewPane;
using zevaved_testsupport::write_file;
namespace fs = std::filesystem;

namespace {

std::string numberedLines(int count) {
  std::string text;
  for (int n = 1; n <= count; ++n) text += "line " + std::to_string(n) + (n < count ? "\n" : "");
  return text;
}

// The rows' marks as a string of 0 and 1, for short files.
QString marks(const ReviewLineModel& model) {
  QString out;
  for (const bool marked : model.marked()) out += marked ? QLatin1Char('1') : QLatin1Char('0');
  return out;
}

QString label(const QWidget& view, const char* name) {
  const auto* found = view.findChild<QLabel*>(name);
  return found && found->isVisibleTo(&view) ? found->text() : QString();
}

}  // namespace

class DuplicateReviewTest : public QObject {
  Q_OBJECT

  World world;
  library_fixture::Paths paths;
  fs::path pluginRoot;  // the Alpha plugin's folder in the cache

  // The shared Deploy, listed by the real host (or by none).
  LibraryModel& listedModel(World::Host host = World::Host::real) {
    if (host == World::Host::real && !world.starter && !world.startHost()) qFatal("the host did not answer");
    auto& model = world.makeModel(host);
    if (host == World::Host::real && !world.refreshed()) qFatal("the host did not list");
    return model;
  }

  ruroz::Skill personalDeploy() const {
    if (world.model)
      for (const auto& skill : world.model->skills())
        if (skill.file == paths.deploy) return skill;
    ruroz::Skill skill;
    skill.file = paths.deploy;
    skill.name = "Deploy";
    skill.agents = {"Codex", "Claude"};
    return skill;
  }

  ruroz::SkillOverlap overlap() const {
    ruroz::SkillOverlap match;
    match.included.name = "Deploy";
    match.included.document.file = paths.pluginDeploy;
    match.included.document.title = "skills/deploy/SKILL.md";
    match.local = personalDeploy();
    return match;
  }

  ruroz::AgentPlugin plugin() const {
    ruroz::AgentPlugin alpha;
    alpha.agent = ruroz::AgentTool::claude;
    alpha.name = "alpha";
    alpha.version = "1.2.0";
    alpha.scope = "user";
    alpha.installed = true;
    alpha.enabled = true;
    alpha.localPath = pluginRoot.string();
    return alpha;
  }

  static bool loaded(DuplicateReviewView& view) {
    return QTest::qWaitFor([&] { return view.comparison().has_value() || !label(view, "reviewError").isEmpty(); },
                           patience);
  }

  static void selectFile(DuplicateReviewView& view, const QString& path) {
    auto* files = view.findChild<QListWidget*>("reviewFiles");
    const auto found = files->findItems(path, Qt::MatchExactly);
    QVERIFY(!found.isEmpty());
    files->setCurrentItem(found.front());
  }

 private slots:
  void init() {
    world.setUp();
    paths = library_fixture::write(world);
    pluginRoot = world.sandbox.library / ".claude/plugins/cache/acme/alpha/1.2.0";
    // A file both copies hold byte for byte, and one only your copy has.
    write_file(paths.pluginDeploy.parent_path() / "README.md", "Read me.\n");
    write_file(paths.deploy.parent_path() / "README.md", "Read me.\n");
    write_file(paths.deploy.parent_path() / "notes.md", "First note\n\nSecond note\n");
  }
  void cleanup() { world.tearDown(); }

  // What one side shows of a file and which of its lines the other lacks.
  void paneLines() {
    const std::string composed = "caf\u00e9", decomposed = "cafe\u0301";
    struct Case {
      const char* name;
      std::optional<std::string> data, other;
      int rows;
      QString first;   // the first row as shown
      QString marked;  // per row; empty: not checked
      bool limited;
    };
    const Case cases[] = {
        {"missing here", std::nullopt, "a\nb", 1, "File not present", "1", false},
        {"missing there: all but the empty line", "a\n\nb", std::nullopt, 3, "a", "101", false},
        {"identical", "a\nb", "a\nb", 2, "a", "00", false},
        {"one line changed", "a\nb\nc", "a\nX\nc", 3, "a", "010", false},
        {"equal after NFC", composed + "\nx", decomposed + "\nx", 2, QString::fromStdString(composed), "00", false},
        {"carriage returns stay out of the line", "a\r\nb", "a\nb", 2, "a", "00", false},
        {"binary, even when identical", "\xff\xfe\x01", "\xff\xfe\x01", 1, "Binary file \u00b7 3 bytes", "1", false},
        {"one byte, binary", "\xff", "a", 1, "Binary file \u00b7 1 byte", "1", false},
        {"other side binary counts as empty", "a", "\xff", 1, "a", "1", false},
        {"two lines ending in a line feed", "a\nb\n", "a\nb\n", 3, "a", "000", false},
        {"empty file", "", "", 1, " ", "0", false},
        {"5,000 lines", numberedLines(5000), numberedLines(5000), 5000, "line 1", "", false},
        {"5,001 lines", numberedLines(5001), numberedLines(5000), 5000, "line 1", "", true},
    };
    for (const auto& c : cases) {
      ReviewPane pane(QStringLiteral("Plugin"), "pluginPane");
      pane.setFile(c.data ? std::optional<std::string_view>(*c.data) : std::nullopt,
                   c.other ? std::optional<std::string_view>(*c.other) : std::nullopt);
      const ReviewLineModel& model = pane.lineModel();
      QVERIFY2(model.rowCount() == c.rows, c.name);
      QVERIFY2(model.index(0).data().toString() == c.first, c.name);
      QVERIFY2(model.index(0).data(ReviewLineModel::LineNumberRole).toInt() == 1, c.name);
      if (!c.marked.isEmpty()) QVERIFY2(marks(model) == c.marked, qPrintable(QString(c.name) + ": " + marks(model)));
      QVERIFY2(model.limited() == c.limited, c.name);
      QVERIFY2(label(pane, "previewLimited") == (c.limited ? QString::fromUtf8(ReviewPane::kLimitNote) : QString()),
               c.name);
      // Both sides at once show the same rows and mark as many lines as
      // each side on its own (a tie may pick other lines of equal count).
      ReviewPane first(QStringLiteral("Plugin"), "pluginPane"), second(QStringLiteral("Your copy"), "personalPane");
      ReviewPane alone(QStringLiteral("Your copy"), "personalPane");
      const auto view = [](const std::optional<std::string>& bytes) {
        return bytes ? std::optional<std::string_view>(*bytes) : std::nullopt;
      };
      ReviewPane::setFiles(first, view(c.data), second, view(c.other));
      alone.setFile(view(c.other), view(c.data));
      for (const auto& [paired, single] : {std::pair{&first, &pane}, std::pair{&second, &alone}}) {
        QVERIFY2(paired->lineModel().lines() == single->lineModel().lines(), c.name);
        QVERIFY2(marks(paired->lineModel()).count('1') == marks(single->lineModel()).count('1'), c.name);
        QVERIFY2(paired->lineModel().limited() == single->lineModel().limited(), c.name);
      }
    }
    // Of the two lines that swapped places one is marked, never both: one
    // shortest script.
    ReviewPane pane(QStringLiteral("Plugin"), "pluginPane");
    pane.setFile(std::string_view("b\na\nc"), std::string_view("a\nb\nc"));
    QVERIFY(marks(pane.lineModel()) == "100" || marks(pane.lineModel()) == "010");
    // The capped side is compared over its kept lines only: 5,000 equal lines.
    const std::string longer = numberedLines(5001), shorter = numberedLines(5000);
    pane.setFile(longer, shorter);
    QVERIFY(std::ranges::none_of(pane.lineModel().marked(), [](bool m) { return m; }));
    // The last row of a text ending in a line feed is an empty line, shown as a space.
    pane.setFile(std::string_view("a\nb\n"), std::nullopt);
    QCOMPARE(pane.lineModel().index(2).data().toString(), QStringLiteral(" "));
    QCOMPARE(pane.lineModel().index(2).data(ReviewLineModel::LineNumberRole).toInt(), 3);
  }

  // The sheet as it opens: both columns, the counts, SKILL.md selected with
  // both panes, and a file only your copy has.
  void showsTheComparison() {
    auto& model = listedModel();
    int reviewed = 0;
    DuplicateReviewView view(model, overlap(), plugin(), [&] { ++reviewed; });
    view.show();
    QVERIFY(loaded(view));
    QVERIFY(view.comparison().has_value());
    QCOMPARE(label(view, "reviewCounts"), QStringLiteral("2 differing files \u00b7 3 files compared"));
    QCOMPARE(DuplicateReviewView::countsText(1, 1), QStringLiteral("1 differing file \u00b7 1 file compared"));
    QCOMPARE(label(*view.findChild<QWidget*>("pluginColumn"), "columnDetail"),
             QStringLiteral("Claude \u00b7 1.2.0 \u00b7 user \u00b7 Enabled"));
    QCOMPARE(DuplicateReviewView::personalDetail({"Codex", "Claude"}), QStringLiteral("Claude \u00b7 Codex"));
    QCOMPARE(DuplicateReviewView::personalDetail({}), QString());
    auto codex = plugin();
    codex.agent = ruroz::AgentTool::codex;
    codex.version.clear();
    codex.enabled = false;
    QCOMPARE(DuplicateReviewView::pluginDetail(codex),
             QStringLiteral("Codex \u00b7  \u00b7 user \u00b7 Disabled or not installed"));
    QCOMPARE(label(view, "previewOnly"), QString());
    QVERIFY(button(view, "moveToRemoved")->isEnabled());

    auto* files = view.findChild<QListWidget*>("reviewFiles");
    QCOMPARE(files->count(), 3);
    QCOMPARE(files->currentItem()->text(), QStringLiteral("SKILL.md"));
    auto* pluginPane = view.findChild<QListView*>("pluginPane");
    auto* personalPane = view.findChild<QListView*>("personalPane");
    QVERIFY(pluginPane->isVisible() && personalPane->isVisible());
    // The descriptions differ: one marked line on each side.
    const auto markedRows = [](QListView* pane) {
      int count = 0;
      for (int row = 0; row < pane->model()->rowCount(); ++row)
        count += pane->model()->index(row, 0).data(ReviewLineModel::MarkedRole).toBool();
      return count;
    };
    QCOMPARE(markedRows(pluginPane), 1);
    QCOMPARE(markedRows(personalPane), 1);

    selectFile(view, "notes.md");
    QCOMPARE(pluginPane->model()->rowCount(), 1);
    QCOMPARE(pluginPane->model()->index(0, 0).data().toString(), QStringLiteral("File not present"));
    QCOMPARE(personalPane->model()->rowCount(), 4);
    QCOMPARE(markedRows(personalPane), 3);  // all but one empty line
    shot(view, "DuplicateReviewTest", "loaded");

    // An identical file marks nothing; clearing the selection leaves the list alone.
    selectFile(view, "README.md");
    QCOMPARE(markedRows(pluginPane) + markedRows(personalPane), 0);
    files->clearSelection();
    QVERIFY(!pluginPane->isVisible() && !personalPane->isVisible());

    // Keep Both closes without the plugin action; Review closes, then runs it.
    view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    QTest::keyClick(&view, Qt::Key_Escape);
    QTRY_VERIFY(!view.isVisible());
    QCOMPARE(view.result(), int(QDialog::Rejected));
    QCOMPARE(reviewed, 0);
    view.show();
    QVERIFY(loaded(view));
    QCOMPARE(view.findChild<QListWidget*>("reviewFiles")->currentItem()->text(), QStringLiteral("SKILL.md"));
    button(view, "reviewPluginButton")->click();
    QVERIFY(!view.isVisible());
    QCOMPARE(view.result(), int(QDialog::Accepted));
    QCOMPARE(reviewed, 1);
    QCOMPARE(world.count("library.remove"), 0L);
  }

  // Removal needs the installed plugin's own files under review.
  void previewOnlyUnlessLocal() {
    auto& model = listedModel(World::Host::none);
    struct Case {
      const char* name;
      bool installed;
      std::string localPath;
      bool local;
    };
    const Case cases[] = {
        {"installed, files inside", true, pluginRoot.string(), true},
        {"not installed", false, pluginRoot.string(), false},
        {"a prefix that is not a folder", true, pluginRoot.string().substr(0, pluginRoot.string().size() - 2), false},
        {"local path ending in a slash", true, pluginRoot.string() + "/", false},
        {"another folder", true, (world.sandbox.library / "elsewhere").string(), false},
    };
    for (const auto& c : cases) {
      auto alpha = plugin();
      alpha.installed = c.installed;
      alpha.localPath = c.localPath;
      QVERIFY2(DuplicateReviewView::pluginFilesAreLocal(overlap(), alpha) == c.local, c.name);
      DuplicateReviewView view(model, overlap(), alpha, {});
      view.show();
      QVERIFY2(loaded(view) && view.comparison().has_value(), c.name);
      QVERIFY2(
          label(view, "previewOnly") == (c.local ? QString() : QString::fromUtf8(DuplicateReviewView::kPreviewOnly)),
          c.name);
      QVERIFY2(button(view, "moveToRemoved")->isEnabled() == c.local, c.name);
    }
  }

  // Nothing reaches the host unless the record is a personal copy's and both
  // folders hold what was compared.
  void refusedBeforeTheHost() {
    auto& model = listedModel();
    const std::string id = paths.deploy.string();
    QVERIFY(model.hostRecords().contains(id));
    const auto kept = model.hostRecords().at(id);
    struct Case {
      const char* name;
      std::function<void()> change;
      const char* error;
    };
    const Case cases[] = {
        {"a managed record", [&] { model.hostRecords()[id].managed = "plugin"; }, DuplicateReviewView::kOnlyPersonal},
        {"no record", [&] { model.hostRecords().erase(id); }, DuplicateReviewView::kOnlyPersonal},
        {"a file added to your copy",
         [&] { write_file(paths.deploy.parent_path() / "later.md", "Added after the review.\n"); },
         DuplicateReviewView::kFilesChanged},
        {"a plugin file changed",
         [&] { write_file(paths.pluginDeploy.parent_path() / "README.md", "Read me twice.\n"); },
         DuplicateReviewView::kFilesChanged},
    };
    for (const auto& c : cases) {
      model.hostRecords()[id] = kept;
      DuplicateReviewView view(model, overlap(), plugin(), {});
      view.show();
      QVERIFY2(loaded(view) && view.comparison().has_value(), c.name);
      c.change();
      world.relay->clear();
      world.prompts->answer(DuplicateReviewView::kConfirmMove);
      button(view, "moveToRemoved")->click();
      QVERIFY2(QTest::qWaitFor([&] { return !label(view, "reviewError").isEmpty(); }, patience), c.name);
      QVERIFY2(label(view, "reviewError") == QString::fromUtf8(c.error), c.name);
      QVERIFY2(view.isVisible() && view.comparison().has_value(), c.name);
      QVERIFY2(button(view, "moveToRemoved")->isEnabled(), c.name);
      QTest::qWait(50);
      QVERIFY2(world.count("library.remove") == 0, c.name);
      if (std::string_view(c.error) == DuplicateReviewView::kFilesChanged)
        shot(view, "DuplicateReviewTest", "filesChanged");
    }
  }

  // Cancel sends nothing; confirming moves your copy to Recently Removed,
  // lists the library again and closes the sheet.
  void confirmedRemoval() {
    auto& model = listedModel();
    DuplicateReviewView view(model, overlap(), plugin(), {});
    QSignalSpy finished(&view, &QDialog::finished);
    view.show();
    QVERIFY(loaded(view));
    world.relay->clear();

    world.prompts->answer(DuplicateReviewView::kCancel);
    button(view, "moveToRemoved")->click();
    QVERIFY(view.isVisible());
    QCOMPARE(world.prompts->alerts.size(), 1u);
    const auto& alert = world.prompts->alerts.front();
    QCOMPARE(alert.message, std::string(DuplicateReviewView::kConfirmTitle));
    QCOMPARE(alert.informative, std::string(DuplicateReviewView::kConfirmText));
    QCOMPARE(alert.buttons, (std::vector<std::string>{"Move to Recently Removed", "Cancel"}));

    world.prompts->answer(DuplicateReviewView::kConfirmMove);
    button(view, "moveToRemoved")->click();
    QVERIFY(QTest::qWaitFor([&] { return finished.count() == 1; }, patience));
    QCOMPARE(finished.front().front().toInt(), int(QDialog::Accepted));
    QCOMPARE(world.count("library.remove"), 1L);
    QVERIFY(!fs::exists(paths.deploy));
    QVERIFY(fs::exists(paths.pluginDeploy));
    auto removed = ruroz::HostLibrary(*world.starter).removed();
    QVERIFY(removed.has_value());
    QVERIFY(std::ranges::any_of(*removed,
                                [](const auto& entry) { return entry.name == "deploy" || entry.name == "Deploy"; }));
    QVERIFY(world.settle());
    QVERIFY(std::ranges::none_of(model.skills(), [&](const auto& skill) { return skill.file == paths.deploy; }));
  }

  // Without a host client the window's host failure says so; the sheet is
  // unchanged.
  void noHostClient() {
    auto& model = listedModel(World::Host::none);
    DuplicateReviewView view(model, overlap(), plugin(), {});
    view.show();
    QVERIFY(loaded(view) && view.comparison().has_value());
    world.prompts->answer(DuplicateReviewView::kConfirmMove);
    button(view, "moveToRemoved")->click();
    QVERIFY(model.hostNeedsReinstall());
    QCOMPARE(label(view, "reviewError"), QString());
    QVERIFY(view.isVisible());
  }

  // A comparison that cannot be read keeps the progress indicator and
  // removal off.
  void unreadableComparison() {
    auto& model = listedModel(World::Host::none);
    fs::remove(paths.pluginDeploy);
    DuplicateReviewView view(model, overlap(), plugin(), {});
    view.show();
    QVERIFY(loaded(view));
    QVERIFY(!view.comparison().has_value());
    QCOMPARE(label(view, "reviewError"), QString::fromUtf8(ruroz::kComparisonNeedsSkillDocument));
    QVERIFY(!button(view, "moveToRemoved")->isEnabled());
    QVERIFY(!view.findChild<QListWidget*>("reviewFiles")->isVisible());
    shot(view, "DuplicateReviewTest", "unreadable");
  }
};

RUROZ_TEST(DuplicateReviewTest)
#include "duplicate_review_test.moc"

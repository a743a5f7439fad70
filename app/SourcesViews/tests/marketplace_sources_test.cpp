// The plugin marketplaces page over the real host with the Claude and Codex
// stand-ins: the rows of configurable, managed and agent-provided
// marketplaces; adding and removing through the confirmation, refreshing at
// once; switching agents; failed changes, failed lists and no host; a load
// replaced by a newer one; the embedded page and the sheet that stays while
// a change runs.
#include <QAbstractButton>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "../../WindowShell/tests/screenshot.h"
#include "Sources/marketplace_sources_view.h"
#include "qtest_main.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_window_shell/components.h"
#include "sources_view_helpers.h"
#include "sources_world.h"

using ruroz::HostUnavailable;
using ruroz::JSONValue;
using ruroz::MarketplaceSourcesView;
using sources_helpers::child;
using sources_world::patience;
using sources_world::marketplace_sources::marketplace;
using sources_world::marketplace_sources::marketplaceControl;
namespace place = sources_world::plugins_place;

namespace {

using View = MarketplaceSourcesView;

struct Row {
  QString name;
  QString shown;
  QString tooltip;
  bool refreshable = false;
  bool operator==(const Row&) const = default;
};

QListWidget* listOf(QWidget& view) { return view.findChild<QListWidget*>("marketplaceList"); }

std::vector<Row> rows(QWidget& view) {
  std::vector<Row> out;
  QListWidget* list = listOf(view);
  for (int i = 0; i < list->count(); ++i) {
    QWidget* row = list->itemWidget(list->item(i));
    auto* where = row->findChild<ruroz::MiddleElidedText*>("marketplaceSource");
    out.push_back({row->findChild<QLabel*>("marketplaceName")->text(), where->text(), where->toolTip(),
                   row->findChild<QPushButton*>("refreshMarketplace")->isEnabled()});
  }
  return out;
}

QListWidgetItem* itemNamed(QWidget& view, const QString& name) {
  QListWidget* list = listOf(view);
  for (int i = 0; i < list->count(); ++i)
    if (list->itemWidget(list->item(i))->accessibleName() == name) return list->item(i);
  return nullptr;
}

QStringList names(const View& view) {
  QStringList out;
  for (const auto& source : view.sources()) out << QString::fromStdString(source.name);
  return out;
}

// The confirmation over the page's window, once it is shown.
QDialog* confirmation(QWidget& view) {
  QDialog* found = nullptr;
  const bool shown = QTest::qWaitFor(
      [&] {
        found = view.window()->findChild<QDialog*>("sourceConfirmation");
        return found && found->isVisible();
      },
      patience);
  return shown ? found : nullptr;
}

// A screenshot once the layouts have caught up with what was shown or hidden.
void snap(QWidget& widget, const char* name) {
  QCoreApplication::processEvents();
  shot(widget, "MarketplaceSourcesTest", name);
}

QStringList labels(QWidget* widget) {
  QStringList out;
  for (auto* label : widget->findChildren<QLabel*>()) out << label->text();
  return out;
}

}  // namespace

class MarketplaceSourcesTest : public QObject {
  Q_OBJECT

  sources_world::SourcesWorld world;
  std::unique_ptr<View> view;

  ruroz::LibraryModel& model() { return *world.model; }

  // The real host with each tool listing its marketplaces, a model over it
  // and the page shown with its first list loaded.
  bool open(JSONValue::Array claude, JSONValue::Array codex = {}, bool embedded = true) {
    if (!world.setUpWorld()) return false;
    world.toolAnswers("claude", marketplaceControl(std::move(claude)));
    world.toolAnswers("codex", marketplaceControl(std::move(codex)));
    if (!world.startHost()) return false;
    world.makeModel();
    return showPage(embedded);
  }

  bool showPage(bool embedded = true) {
    view = std::make_unique<View>(model(), embedded);
    view->resize(View::kWidth, View::kHeight);
    view->show();
    return idle();
  }

  bool idle() const {
    return QTest::qWaitFor([&] { return !view->busy(); }, patience);
  }

  static bool ran(const sources_world::SourcesWorld& world, const std::string& tool, const std::string& args) {
    return std::ranges::count(place::toolRuns(world, tool), args) > 0;
  }

  // Types `text` into the add box (opening it) and presses "Add to <agent>…".
  void askToAdd(const QString& text) {
    if (!child(*view, "addBox")->isVisible()) child<QToolButton>(*view, "addMarketplace")->click();
    child<QLineEdit>(*view, "sourceField")->setText(text);
    auto* add = child<QPushButton>(*view, "addToAgent");
    QVERIFY(add->isEnabled());
    add->click();
  }

  void choose(const char* segment) {
    auto* button = child<QAbstractButton>(*view, segment);
    QVERIFY(button && button->isEnabled());
    button->click();
  }

 private slots:
  void cleanup() {
    view.reset();
    world.tearDownWorld();
  }

  void rowsOfEachKind() {
    const std::string far = "/home/someone/checkouts/plugins/marketplaces/a-rather-long-local-folder/team-catalogue";
    QVERIFY(open({marketplace("official", "", true), marketplace("team", "owner/team"), marketplace("Local", far)}));

    // In the host's order; the agent-provided one says so and has no tooltip;
    // the managed one cannot be refreshed.
    const std::vector<Row> expected = {
        {"Local", QString::fromStdString(far), QString::fromStdString(far), true},
        {"official", View::kProvidedByAgent, "", false},
        {"team", "owner/team", "owner/team", true},
    };
    QCOMPARE(rows(*view), expected);
    QCOMPARE(listOf(*view)->item(0)->data(Qt::UserRole).toString(), QString("Claude:Local"));

    // "−" only for a configurable selected source; for another it does nothing.
    auto* minus = child<QToolButton>(*view, "removeMarketplace");
    QVERIFY(!minus->isEnabled());
    listOf(*view)->setCurrentItem(itemNamed(*view, "official"));
    QVERIFY(!minus->isEnabled());
    minus->click();
    QVERIFY(!view->window()->findChild<QDialog*>("sourceConfirmation"));
    listOf(*view)->setCurrentItem(itemNamed(*view, "team"));
    QVERIFY(minus->isEnabled());
    QCOMPARE(minus->toolTip(), QString(View::kRemoveTip));
    QCOMPARE(child<QToolButton>(*view, "addMarketplace")->toolTip(), QString(View::kAddTip));

    // The selection outlives a reload.
    child<QPushButton>(*view, "reloadList")->click();
    QVERIFY(idle());
    QVERIFY(itemNamed(*view, "team")->isSelected());
    QVERIFY(minus->isEnabled());
    snap(*view, "rows");
  }

  void addThroughConfirmation() {
    QVERIFY(open({marketplace("team", "owner/team")}));
    auto* box = child<QGroupBox>(*view, "addBox");
    QVERIFY(!box->isVisible());
    child<QToolButton>(*view, "addMarketplace")->click();
    QVERIFY(box->isVisible());
    QCOMPARE(box->title(), QString(View::kAddBox));

    // A chosen folder fills the field as it is; a cancelled choice changes
    // nothing.
    auto* field = child<QLineEdit>(*view, "sourceField");
    auto* add = child<QPushButton>(*view, "addToAgent");
    world.prompts->folders = {std::filesystem::path("/srv/a market "), std::nullopt};
    child<QPushButton>(*view, "chooseFolder")->click();
    QCOMPARE(field->text(), QString("/srv/a market "));
    child<QPushButton>(*view, "chooseFolder")->click();
    QCOMPARE(field->text(), QString("/srv/a market "));
    QCOMPARE(world.prompts->folderRequests.size(), std::size_t(2));

    // Only white space and line breaks: nothing to add.
    field->setText(" \t  ");
    QVERIFY(!add->isEnabled());
    field->setText(" owner/repo ");
    QVERIFY(add->isEnabled());
    QCOMPARE(add->text(), QString("Add to Claude\u2026"));
    snap(*view, "addBox");

    // Cancel runs nothing and keeps the text.
    add->click();
    QDialog* sheet = confirmation(*view);
    QVERIFY(sheet);
    QCOMPARE(sheet->width(), View::kConfirmationWidth);
    const QStringList texts = labels(sheet);
    QVERIFY2(texts.contains("Add Source?") && texts.contains("Claude \u00b7 user level"),
             qPrintable(texts.join(" | ")));
    QCOMPARE(child<QLabel>(*sheet, "confirmValue")->text(), QString("owner/repo"));
    QCOMPARE(child<QLabel>(*sheet, "confirmConsequence")->text(), QString(View::kAddConsequence));
    QCOMPARE(child<QPushButton>(*sheet, "confirm")->text(), QString("Add to Claude"));
    snap(*sheet, "confirmation");
    child<QPushButton>(*sheet, "cancel")->click();
    QVERIFY(QTest::qWaitFor([&] { return !view->window()->findChild<QDialog*>("sourceConfirmation"); }, patience));
    QCOMPARE(field->text(), QString(" owner/repo "));
    QVERIFY(!view->message());
    QVERIFY(!ran(world, "claude", "plugin marketplace add owner/repo --scope user --json"));

    // Confirmed: the trimmed text goes to the agent, then the library and
    // the list are read again.
    place::replaceToolAnswers(
        world, "claude", marketplaceControl({marketplace("repo", "owner/repo"), marketplace("team", "owner/team")}));
    const long libraryLists = world.count("library.list");
    add->click();
    sheet = confirmation(*view);
    QVERIFY(sheet);
    child<QPushButton>(*sheet, "confirm")->click();
    QVERIFY(view->operation());
    QCOMPARE(child<QLabel>(*view, "sourcesProgressLabel")->text(), QString(View::kUpdating));
    QVERIFY(idle());
    QVERIFY(!view->operation());
    QVERIFY(ran(world, "claude", "plugin marketplace add owner/repo --scope user --json"));
    QCOMPARE(field->text(), QString());
    QCOMPARE(view->message(), std::optional<std::string>(View::kUpdated));
    QCOMPARE(child<QLabel>(*view, "sourcesMessage")->text(), QString(View::kUpdated));
    QCOMPARE(names(*view), QStringList({"repo", "team"}));
    QVERIFY(world.settle());
    QVERIFY(world.count("library.list") > libraryLists);
  }

  void removeFromEachAgent() {
    struct Case {
      const char* segment;
      QString subtitle;
      QString confirm;
      std::string tool;
    };
    const Case cases[] = {
        {"claudeSegment", "Claude \u00b7 all marketplace scopes", "Remove from Claude", "claude"},
        {"codexSegment", "Codex \u00b7 user level", "Remove from Codex", "codex"},
    };
    QVERIFY(open({marketplace("team", "owner/team")}, {marketplace("team", "owner/team")}));
    for (const auto& c : cases) {
      choose(c.segment);
      QVERIFY(idle());
      listOf(*view)->setCurrentItem(itemNamed(*view, "team"));
      child<QToolButton>(*view, "removeMarketplace")->click();
      QDialog* sheet = confirmation(*view);
      QVERIFY(sheet);
      const QStringList texts = labels(sheet);
      QVERIFY2(texts.contains("Remove Source?") && texts.contains(c.subtitle), qPrintable(texts.join(" | ")));
      QCOMPARE(child<QLabel>(*sheet, "confirmValue")->text(), QString("team"));
      QCOMPARE(child<QLabel>(*sheet, "confirmConsequence")->text(), QString(View::kRemoveConsequence));
      QCOMPARE(child<QPushButton>(*sheet, "confirm")->text(), c.confirm);
      child<QPushButton>(*sheet, "confirm")->click();
      QVERIFY(idle());
      QVERIFY2(ran(world, c.tool, "plugin marketplace remove team --json"), c.segment);
      QCOMPARE(view->message(), std::optional<std::string>(View::kUpdated));
    }
  }

  void switchingAgents() {
    QVERIFY(open({marketplace("team", "owner/team")}, {marketplace("tools", "owner/tools")}));
    child<QToolButton>(*view, "addMarketplace")->click();
    child<QLineEdit>(*view, "sourceField")->setText("owner/keep");
    listOf(*view)->setCurrentItem(itemNamed(*view, "team"));

    choose("codexSegment");
    // At once: the box closed, the list emptied and loading, the picker held.
    QVERIFY(!child(*view, "addBox")->isVisible());
    QCOMPARE(listOf(*view)->count(), 0);
    QVERIFY(view->busy());
    QCOMPARE(child<QLabel>(*view, "sourcesProgressLabel")->text(), QString(View::kLoading));
    QVERIFY(!child<QAbstractButton>(*view, "claudeSegment")->isEnabled());
    QVERIFY(idle());
    QCOMPARE(view->agent(), ruroz::AgentTool::codex);
    QCOMPARE(names(*view), QStringList({"tools"}));
    QVERIFY(listOf(*view)->selectedItems().isEmpty());
    QVERIFY(!child<QToolButton>(*view, "removeMarketplace")->isEnabled());
    child<QToolButton>(*view, "addMarketplace")->click();
    QCOMPARE(child<QLineEdit>(*view, "sourceField")->text(), QString("owner/keep"));
    QCOMPARE(child<QPushButton>(*view, "addToAgent")->text(), QString("Add to Codex\u2026"));
  }

  void failures() {
    QVERIFY(open({marketplace("team", "owner/team")}));

    // A refresh runs at once; the change succeeds but the list cannot be read.
    place::replaceToolAnswers(world, "claude", marketplaceControl({}, 1));
    listOf(*view)->itemWidget(itemNamed(*view, "team"))->findChild<QPushButton*>("refreshMarketplace")->click();
    QVERIFY(!view->window()->findChild<QDialog*>("sourceConfirmation"));
    QVERIFY(idle());
    QVERIFY(ran(world, "claude", "plugin marketplace update team --json"));
    const QString shown = QString::fromStdString(view->message().value_or(""));
    const QString start = QString(View::kUpdated) + View::kNotRefreshed;
    QVERIFY2(shown.startsWith(start) && shown.size() > start.size(), qPrintable(shown));
    QCOMPARE(names(*view), QStringList({"team"}));
    // Tab reaches the message, where a screen reader reads it.
    QVERIFY(child<QLabel>(*view, "sourcesMessage")->focusPolicy() & Qt::TabFocus);
    snap(*view, "message");

    // A refused change keeps the text and the list; its own text is shown.
    place::replaceToolAnswers(world, "claude", marketplaceControl({marketplace("team", "owner/team")}, 0, 0, 1));
    askToAdd("owner/repo");
    QDialog* sheet = confirmation(*view);
    QVERIFY(sheet);
    child<QPushButton>(*sheet, "confirm")->click();
    QVERIFY(idle());
    QVERIFY(ran(world, "claude", "plugin marketplace add owner/repo --scope user --json"));
    const std::string refused = view->message().value_or("");
    QVERIFY2(!refused.empty() && !refused.starts_with(View::kUpdated), refused.c_str());
    QCOMPARE(child<QLineEdit>(*view, "sourceField")->text(), QString("owner/repo"));
    QCOMPARE(names(*view), QStringList({"team"}));

    // A list that fails to load leaves the page empty with the reason.
    place::replaceToolAnswers(world, "claude", marketplaceControl({}, 1));
    child<QPushButton>(*view, "reloadList")->click();
    QVERIFY(idle());
    QVERIFY(view->sources().empty());
    QVERIFY(!view->message().value_or("").empty());
  }

  void withoutHost() {
    QVERIFY(world.setUpWorld());
    world.makeModel(model_world::World::Host::none);
    QVERIFY(showPage());
    QCOMPARE(view->message(), std::optional<std::string>(HostUnavailable::text));
    QVERIFY(view->sources().empty());

    view->perform({"id", ruroz::MarketplaceAction::add, ruroz::AgentTool::claude, "owner/repo"});
    QVERIFY(idle());
    QVERIFY(!view->operation());
    QCOMPARE(view->message(), std::optional<std::string>(HostUnavailable::text));
  }

  void olderLoadWritesNothing() {
    QVERIFY(world.setUpWorld());
    world.toolAnswers("claude", marketplaceControl({marketplace("old", "owner/old")}, 0, 0, 0, 1500));
    QVERIFY(world.startHost());
    world.makeModel();
    view = std::make_unique<View>(model(), true);
    view->show();
    QVERIFY(QTest::qWaitFor([&] { return ran(world, "claude", "plugin marketplace list --json"); }, patience));
    place::replaceToolAnswers(world, "claude", marketplaceControl({marketplace("fresh", "owner/fresh")}));
    view->load();
    QVERIFY(idle());
    QCOMPARE(names(*view), QStringList({"fresh"}));
    QTest::qWait(2000);
    QCOMPARE(names(*view), QStringList({"fresh"}));
    QVERIFY(!view->busy());
    QVERIFY(!view->message());
  }

  void embeddedAndSheet() {
    QVERIFY(open({marketplace("team", "owner/team")}));
    QVERIFY(!child(*view, "done"));
    QVERIFY(view->minimumSize() != view->maximumSize());
    view.reset();

    // The sheet: fixed, with "Done"; nothing dismisses it while a change runs.
    place::replaceToolAnswers(world, "claude", marketplaceControl({marketplace("team", "owner/team")}, 0, 1500));
    QWidget window;
    window.resize(800, 700);
    window.show();
    std::unique_ptr<QDialog> sheet(View::sheet(model(), &window));
    QCOMPARE(sheet->objectName(), QString("marketplaceSourcesSheet"));
    QCOMPARE(sheet->size(), QSize(View::kWidth, View::kHeight));
    QCOMPARE(sheet->minimumSize(), sheet->maximumSize());
    auto* page = sheet->findChild<View*>();
    sheet->open();
    QVERIFY(QTest::qWaitFor([&] { return page->isVisible() && !page->busy(); }, patience));
    auto* done = child<QPushButton>(*page, "done");
    QVERIFY(done && done->isEnabled());

    listOf(*page)->itemWidget(itemNamed(*page, "team"))->findChild<QPushButton*>("refreshMarketplace")->click();
    QVERIFY(page->operation());
    QVERIFY(!done->isEnabled());
    sheet->reject();
    sheet->close();
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    QTest::qWait(200);
    QVERIFY(sheet->isVisible());
    QVERIFY(QTest::qWaitFor([&] { return !page->operation(); }, patience));
    QVERIFY(!page->busy());
    QVERIFY(done->isEnabled());
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([&] { return !sheet->isVisible(); }, patience));
    QCOMPARE(sheet->result(), int(QDialog::Accepted));
  }
};

RUROZ_TEST(MarketplaceSourcesTest)
#include "marketplace_sources_test.moc"

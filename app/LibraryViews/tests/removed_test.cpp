// The Recently removed page: the host's removed skills in the host's order,
// loaded on every showing; a restore that brings the skill back selected in
// the library, each press sending its own call; the page without a host; a
// reload that fails after a restore; and a page that goes while it loads.
// Skills are removed through the host, as the library's "Remove" does.
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <atomic>
#include <cctype>
#include <functional>
#include <thread>

#include "Sheets/removed_view.h"
#include "model_world.h"
#include "qtest_main.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "screenshot.h"
#include "scripted_host.h"

using model_world::patience;
using model_world::World;
using ruroz::HostLibrary;
using ruroz::JSONValue;
using ruroz::LibraryModel;
using ruroz::RemovedSkill;
using ruroz::RemovedView;
namespace fs = std::filesystem;

namespace {

ruroz::Date seconds(std::int64_t s) { return ruroz::Date{std::chrono::seconds(s)}; }

// The rows shown, in order.
QList<QWidget*> rows(const RemovedView& view) { return view.findChildren<QWidget*>("removedRow"); }

// What the page shows: "nothingRemoved" or "removedList".
QString body(const RemovedView& view) {
  return view.findChild<QStackedWidget*>("removedBody")->currentWidget()->objectName();
}

QLabel* errorLine(const RemovedView& view) { return view.findChild<QLabel*>("removedError"); }

QWidget* row(const RemovedView& view, int index) { return rows(view).value(index); }

QStringList rowTexts(const RemovedView& view, const char* label) {
  QStringList out;
  for (QWidget* shown : rows(view)) out << shown->findChild<QLabel*>(label)->text();
  return out;
}

QPushButton* restoreButton(const RemovedView& view, int index) {
  return row(view, index)->findChild<QPushButton*>("restoreButton");
}

// The reply of library.removed for (id, name, removedAt seconds).
JSONValue removedReply(const std::vector<std::tuple<std::string, std::string, std::int64_t>>& items) {
  JSONValue::Array array;
  for (const auto& [id, name, at] : items)
    array.push_back(
        JSONValue::object({{"removedId", id}, {"name", name}, {"removedAt", at}, {"folder", "/library/" + id}}));
  return JSONValue::object({{"items", array}});
}

}  // namespace

class RemovedTest : public QObject {
  Q_OBJECT

  World world;
  std::unique_ptr<scripted_host::ScriptedHost> scripted;  // outlives the model's client

  // A model over a scripted host answering with `answer`, else from its table.
  LibraryModel& scriptedModel(scripted_host::ScriptedHost::Answer answer = nullptr) {
    scripted = std::make_unique<scripted_host::ScriptedHost>(std::move(answer));
    return world.makeModel(scripted->newClient());
  }

  // A model over the real host listing the skills written under the user's
  // shared folder; their SKILL.md paths by folder name.
  std::map<std::string, fs::path> listedModel(const std::vector<std::string>& folders) {
    std::map<std::string, fs::path> files;
    for (const auto& folder : folders) {
      std::string name = folder;
      name[0] = char(std::toupper(name[0]));
      files[folder] = World::writeSkill(world.userSkills(), folder, name, "The " + folder + " skill.");
    }
    if (!world.startHost()) return {};
    world.makeModel();
    if (!world.refreshed()) return {};
    return files;
  }

  // Removes the listed skill through the host, as the library's "Remove" does.
  bool removeThroughHost(const fs::path& file) {
    const auto record = world.model->hostRecords().find(file.string());
    if (record == world.model->hostRecords().end()) return false;
    return HostLibrary(*world.starter).remove(record->second).has_value();
  }

  static bool shown(RemovedView& view) {
    view.resize(640, 420);
    view.show();
    return QTest::qWaitForWindowExposed(&view);
  }

 private slots:
  void init() { world.setUp(); }
  void cleanup() {
    world.tearDown();
    scripted.reset();
  }

  // One element per host record, in the host's order even when the dates are
  // not, each with its own id; a refusal passes on unchanged.
  void hostKeepsTheHostsRecords() {
    scripted_host::ScriptedHost host;
    struct Case {
      const char* name;
      JSONValue reply;
      std::vector<RemovedSkill> expected;
    };
    const Case cases[] = {
        {"none", removedReply({}), {}},
        {"out of date order, one name twice",
         removedReply({{"r2", "Deploy", 300}, {"r1", "Deploy", 100}, {"r3", "Notes", 200}}),
         {RemovedSkill::presenting("r2", "Deploy", "/library/r2", seconds(300)),
          RemovedSkill::presenting("r1", "Deploy", "/library/r1", seconds(100)),
          RemovedSkill::presenting("r3", "Notes", "/library/r3", seconds(200))}},
    };
    for (const auto& c : cases) {
      host.results["library.removed"] = c.reply;
      const auto records = RemovedView::host(HostLibrary(host.client()));
      QVERIFY2(records, c.name);
      QVERIFY2(*records == c.expected, c.name);
    }

    scripted_host::ScriptedHost refusing([](const std::string&, const JSONValue&) {
      return scripted_host::errorReply("io_error", "The removed skills could not be read.");
    });
    const auto refused = RemovedView::host(HostLibrary(refusing.client()));
    QVERIFY(!refused);
    QCOMPARE(refused.error().code(), std::string("io_error"));
  }

  // The page lists again on every showing, in the host's order, each row with
  // its name and removal time; a restore brings the skill back on disk and
  // selected in the library, and the list follows the host.
  void listsOnEveryShowingAndRestores() {
    const auto files = listedModel({"alpha", "beta", "gamma"});
    QVERIFY(!files.empty());
    auto& model = *world.model;

    RemovedView view(model, true);
    QVERIFY(shown(view));
    QVERIFY(QTest::qWaitFor([&] { return world.count("library.removed") == 1; }, patience));
    QCoreApplication::processEvents();
    QCOMPARE(body(view), QString("nothingRemoved"));
    QVERIFY(errorLine(view)->isHidden());
    shot(view, "RemovedTest", "empty");

    view.hide();
    QVERIFY(removeThroughHost(files.at("gamma")));
    QVERIFY(removeThroughHost(files.at("alpha")));
    const auto removed = HostLibrary(*world.starter).removed();
    QVERIFY(removed && removed->size() == 2);
    QStringList names, dates;
    for (const auto& item : *removed) {
      names << QString::fromStdString(item.name);
      dates << RemovedView::dateText(item.removedAt);
    }

    view.show();
    QVERIFY(QTest::qWaitFor([&] { return rows(view).size() == 2; }, patience));
    QCOMPARE(world.count("library.removed"), 2L);
    QCOMPARE(body(view), QString("removedList"));
    QCOMPARE(rowTexts(view, "removedName"), names);
    QCOMPARE(rowTexts(view, "removedDate"), dates);
    shot(view, "RemovedTest", "two-removed");

    const int alpha = int(names.indexOf("Alpha"));
    QCOMPARE(restoreButton(view, alpha)->accessibleName(), QString("Restore Alpha"));
    // Through the accessibility tree, as a screen reader goes: the row named
    // after its skill holds its Restore button, whose press restores it.
    const std::function<QAccessibleInterface*(QAccessibleInterface*, const QString&)> named =
        [&](QAccessibleInterface* node, const QString& name) -> QAccessibleInterface* {
      if (!node) return nullptr;
      if (node->text(QAccessible::Name) == name) return node;
      for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface* found = named(node->child(i), name)) return found;
      return nullptr;
    };
    QAccessibleInterface* alphaRow = named(QAccessible::queryAccessibleInterface(&view), "Alpha");
    QVERIFY(alphaRow);
    QCOMPARE(alphaRow->object(), static_cast<QObject*>(row(view, alpha)));
    QAccessibleInterface* restore = named(alphaRow, "Restore Alpha");
    QVERIFY(restore && restore->actionInterface());
    model.setSelection(std::nullopt);
    restore->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(QTest::qWaitFor([&] { return model.selection() == std::optional(files.at("alpha").string()); }, patience));
    QVERIFY(fs::exists(files.at("alpha")));
    QVERIFY(!fs::exists(files.at("gamma")));
    QCOMPARE(rowTexts(view, "removedName"), QStringList{"Gamma"});
    QVERIFY(errorLine(view)->isHidden());
  }

  // Two presses in quick succession send two restores; the host refuses the
  // second, whose text shows, and the skill is back once.
  void twoQuickRestoresSendTwoCalls() {
    const auto files = listedModel({"alpha"});
    QVERIFY(!files.empty());
    QVERIFY(removeThroughHost(files.at("alpha")));
    RemovedView view(*world.model, true);
    QVERIFY(shown(view));
    QVERIFY(QTest::qWaitFor([&] { return rows(view).size() == 1; }, patience));

    QPushButton* restore = restoreButton(view, 0);
    QTest::mouseClick(restore, Qt::LeftButton);
    QTest::mouseClick(restore, Qt::LeftButton);
    QVERIFY(
        QTest::qWaitFor([&] { return world.count("library.restore") == 2 && errorLine(view)->isVisible(); }, patience));
    QVERIFY(!errorLine(view)->text().isEmpty());
    QCOMPARE(errorLine(view)->palette().color(QPalette::WindowText), QColor(Qt::red));
    QVERIFY(fs::exists(files.at("alpha")));
    QVERIFY(QTest::qWaitFor([&] { return body(view) == "nothingRemoved"; }, patience));
    shot(view, "RemovedTest", "second-restore-refused");
  }

  // A restore pressed from the keyboard takes its row away, and the focus
  // with it: the focus goes on to the button of the row now at that place
  // (the last row's when it was the last), and to the empty page once none
  // is left, so that it stays on the page rather than going to the window's
  // next control.
  void aRestoredRowHandsTheFocusOn() {
    const auto files = listedModel({"alpha", "beta", "gamma"});
    QVERIFY(!files.empty());
    for (const char* folder : {"alpha", "beta", "gamma"}) QVERIFY(removeThroughHost(files.at(folder)));
    RemovedView view(*world.model, true);
    QVERIFY(shown(view));
    view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    QVERIFY(QTest::qWaitFor([&] { return rows(view).size() == 3; }, patience));
    // The page's first stop is its first row's Restore, not the rows'
    // scrolling column, which is no stop.
    QVERIFY(!(view.findChild<QWidget*>("removedList")->focusPolicy() & Qt::TabFocus));
    QVERIFY(ruroz::focusFirstStop(&view));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(restoreButton(view, 0)));

    const struct {
      int pressed;  // the row whose Restore is pressed
      int rowsLeft;
      int focusedRow;  // -1: the empty page
    } steps[] = {{1, 2, 1}, {1, 1, 0}, {0, 0, -1}};
    for (const auto& step : steps) {
      const QString name = restoreButton(view, step.pressed)->accessibleName();
      restoreButton(view, step.pressed)->setFocus(Qt::TabFocusReason);
      QTest::keyClick(restoreButton(view, step.pressed), Qt::Key_Space);
      QVERIFY2(QTest::qWaitFor([&] { return rows(view).size() == step.rowsLeft; }, patience), qPrintable(name));
      QCoreApplication::processEvents();
      QWidget* expected = step.focusedRow >= 0 ? static_cast<QWidget*>(restoreButton(view, step.focusedRow))
                                               : view.findChild<QWidget*>("nothingRemoved");
      QVERIFY2(QApplication::focusWidget() == expected,
               qPrintable(name + " -> " +
                          (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : "no focus")));
      // What it did is told, the last one's too.
      auto* result = view.findChild<QLabel*>("removedResult");
      const QString restored = "Restored " + name.mid(QString("Restore ").size()) + ".";
      QVERIFY2(QTest::qWaitFor([&] {
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(result);
        return result->isVisible() && result->text() == restored && read->role() == QAccessible::Notification &&
               read->text(QAccessible::Name) == restored;
      }, patience), qPrintable(result->text()));
      QCOMPARE(QApplication::focusWidget(), expected);
    }
    // The empty page says what it is to the screen reader the focus brings.
    QCOMPARE(QAccessible::queryAccessibleInterface(view.findChild<QWidget*>("nothingRemoved"))->text(QAccessible::Name),
             QString::fromUtf8(RemovedView::kEmptyTitle));
  }

  void withoutAHostTheTextShowsUnderTheEmptyState() {
    world.makeModel(World::Host::none);
    RemovedView view(*world.model, true);
    QVERIFY(shown(view));
    QCOMPARE(body(view), QString("nothingRemoved"));
    QVERIFY(errorLine(view)->isVisible());
    QCOMPARE(errorLine(view)->text().toStdString(), std::string(ruroz::HostUnavailable::text));
    QVERIFY(errorLine(view)->y() > view.findChild<QWidget*>("nothingRemoved")->y());
    shot(view, "RemovedTest", "no-host");
  }

  // A restore that succeeded but whose reload failed keeps the old list,
  // says why and leaves the library as it was.
  void aFailedReloadKeepsTheOldList() {
    std::atomic<int> lists = 0;
    auto& model = scriptedModel([&](const std::string& method, const JSONValue&) {
      if (method == "library.removed" && ++lists > 1) return scripted_host::errorReply("busy");
      return JSONValue();
    });
    scripted->results["library.removed"] = removedReply({{"r1", "Alpha", 100}, {"r2", "Beta", 200}});
    scripted->results["library.restore"] = JSONValue::object({{"folder", "/library/r1"}});
    RemovedView view(model, true);
    QVERIFY(shown(view));
    QVERIFY(QTest::qWaitFor([&] { return rows(view).size() == 2; }, patience));
    QTest::mouseClick(restoreButton(view, 0), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return errorLine(view)->isVisible(); }, patience));
    QCOMPARE(errorLine(view)->text().toStdString(), ruroz::EngineError::hostMessage("busy"));
    QCOMPARE(rowTexts(view, "removedName"), (QStringList{"Alpha", "Beta"}));
    const auto methods = scripted->methods();
    QCOMPARE(std::ranges::count(methods, "library.restore"), 1L);
    QCOMPARE(std::ranges::count(methods, "library.list"), 0L);
    QVERIFY(!model.scanInFlight());
  }

  // An error once shown stays while the page lives: neither a later showing
  // that lists fine nor a restore that succeeds takes it away.
  void anErrorStaysOnceShown() {
    std::atomic<int> lists = 0;
    auto& model = scriptedModel([&](const std::string& method, const JSONValue&) {
      if (method == "library.removed" && ++lists == 1) return scripted_host::errorReply("busy");
      return JSONValue();
    });
    scripted->results["library.removed"] = removedReply({{"r1", "Alpha", 100}, {"r2", "Beta", 200}});
    scripted->results["library.restore"] = JSONValue::object({{"folder", "/library/r1"}});
    const std::string busy = ruroz::EngineError::hostMessage("busy");
    RemovedView view(model, true);
    QVERIFY(shown(view));
    QVERIFY(QTest::qWaitFor([&] { return errorLine(view)->isVisible(); }, patience));
    QCOMPARE(errorLine(view)->text().toStdString(), busy);

    view.hide();
    view.show();
    QVERIFY(QTest::qWaitFor([&] { return rows(view).size() == 2; }, patience));
    QVERIFY(errorLine(view)->isVisible());
    QCOMPARE(errorLine(view)->text().toStdString(), busy);

    auto* result = view.findChild<QLabel*>("removedResult");
    QTest::mouseClick(restoreButton(view, 0), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return result->isVisible(); }, patience));
    QCOMPARE(result->text(), QString("Restored Alpha."));
    QCOMPARE(lists.load(), 3);
    QVERIFY(errorLine(view)->isVisible());
    QCOMPARE(errorLine(view)->text().toStdString(), busy);
  }

  // A page that goes while its list is on the way is left alone by the reply.
  void aPageGoneMidLoadIgnoresTheReply() {
    auto& model = scriptedModel([](const std::string& method, const JSONValue&) {
      if (method == "library.removed") std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return JSONValue();
    });
    scripted->results["library.removed"] = removedReply({{"r1", "Alpha", 100}});
    auto view = std::make_unique<RemovedView>(model, true);
    QVERIFY(shown(*view));
    view.reset();
    QVERIFY(QTest::qWaitFor([&] { return scripted->methods().size() == 1; }, patience));
    QTest::qWait(400);  // the reply comes and finds no page
  }
};

RUROZ_TEST(RemovedTest)
#include "removed_test.moc"

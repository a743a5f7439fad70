// The Edit History sheet over the model of a real host: the empty state,
// revisions made by saving through the model in the host's order, the
// preview, restoring into the editor and the guard that can stop it, and how
// a row dates its revision. Fetching failures are the model's tests.
#include <QLabel>
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "Detail/history_view.h"
#include "library_fixture.h"
#include "model_world.h"
#include "qtest_main.h"
#include "screenshot.h"

using model_world::patience;
using model_world::World;
using ruroz::HistoryView;
using ruroz::LibraryModel;
namespace fs = std::filesystem;

namespace {

QString page(const HistoryView& view) {
  return view.findChild<QStackedWidget*>("historyBody")->currentWidget()->objectName();
}

QString preview(const HistoryView& view) {
  return view.findChild<QPlainTextEdit*>("revisionPreview")->toPlainText();
}

QPushButton* restoreButton(const HistoryView& view) { return view.findChild<QPushButton*>("restoreButton"); }

void historyShot(QWidget& widget, const char* name) {
  QCoreApplication::processEvents();
  shot(widget, "HistoryTest", name);
}

}  // namespace

class HistoryTest : public QObject {
  Q_OBJECT

  World world;
  library_fixture::Paths paths;
  LibraryModel* model = nullptr;

  // Fetches the selected skill's history as "Edit History…" does.
  bool fetched() {
    model->setShowHistory(false);
    model->history();
    return QTest::qWaitFor([&] { return model->showHistory(); }, patience);
  }

 private slots:
  void initTestCase() {
    world.setUp();
    paths = library_fixture::write(world);
    QVERIFY(world.startHost());
    model = &world.makeModel();
    QVERIFY(world.refreshed(paths.deploy.string()));
  }
  void cleanupTestCase() { world.tearDown(); }

  void noRevisionsShowTheEmptyState() {
    QVERIFY(fetched());
    QVERIFY(model->revisions().empty());
    HistoryView view(*model);
    QCOMPARE(view.size(), QSize(780, 520));
    QCOMPARE(page(view), QString("noRevisions"));
    QVERIFY(!restoreButton(view)->isEnabled());
    historyShot(view, "empty");
  }

  void revisionsPreviewAndRestore() {
    const std::string original = model->baseline();
    std::vector<std::string> saved;
    for (const char* body : {"First edit.\n", "Second edit.\n", "Third edit.\n"}) {
      saved.push_back("---\nname: Deploy\ndescription: Ships the app.\n---\n" + std::string(body));
      model->setDraft(saved.back());
      model->save();
      QVERIFY(QTest::qWaitFor([&] { return !model->savingEditor(); }, patience));
      QVERIFY2(!model->error(), model->error().value_or("").c_str());
    }
    QVERIFY(fetched());
    // Each save kept the text before it.
    std::multiset<std::string> texts;
    for (const auto& revision : model->revisions()) texts.insert(revision.text);
    QVERIFY(texts == (std::multiset<std::string>{original, saved[0], saved[1]}));

    HistoryView view(*model);
    QCOMPARE(page(view), QString("revisionSplit"));
    auto* list = view.findChild<QAbstractItemView*>("revisionList");
    const auto row = [list](int i) { return list->model()->index(i, 0); };
    QCOMPARE(list->model()->rowCount(), 3);
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(row(i).data(Qt::UserRole).toString().toStdString(), model->revisions()[i].id());
      QVERIFY(row(i).data(Qt::UserRole).toString().startsWith("/host-revisions/"));
    }
    QCOMPARE(preview(view), QString("Select a version to preview."));
    QVERIFY(!restoreButton(view)->isEnabled());
    // Nothing chosen, the list still has a current row for a screen reader
    // to tell as the focus comes; the preview is named.
    QCOMPARE(list->currentIndex(), row(0));
    QVERIFY(!list->selectionModel()->hasSelection());
    QCOMPARE(view.findChild<QPlainTextEdit*>("revisionPreview")->accessibleName(), QString("Preview"));
    // Space chooses the current row, as the arrows choose the rows they reach.
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(preview(view).toStdString(), model->revisions()[0].text);
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(preview(view).toStdString(), model->revisions()[1].text);
    view.hide();

    list->setCurrentIndex(row(1));
    QCOMPARE(preview(view).toStdString(), model->revisions()[1].text);
    QVERIFY(restoreButton(view)->isEnabled());
    historyShot(view, "second-chosen");

    // A managed skill is read only: nothing to restore into.
    model->setSelection(paths.pluginDeploy.string());
    QVERIFY(!restoreButton(view)->isEnabled());
    model->setSelection(paths.deploy.string());
    QVERIFY(restoreButton(view)->isEnabled());

    bool closed = false;
    connect(&view, &QDialog::finished, this, [&] { closed = true; });
    const std::string baseline = model->baseline();
    restoreButton(view)->click();
    QVERIFY(closed);
    QCOMPARE(view.result(), int(QDialog::Accepted));
    QCOMPARE(model->draft(), model->revisions()[1].text);
    QCOMPARE(model->baseline(), baseline);
    QVERIFY(model->editing());
  }

  void aCancelledGuardKeepsSheetAndDraft() {
    // Left by the restore above: an unsaved draft.
    model->setDraft(model->baseline() + "Mine.\n");
    model->setEditing(false);
    const std::string draft = model->draft();
    HistoryView view(*model);
    bool closed = false;
    connect(&view, &QDialog::finished, this, [&] { closed = true; });
    auto* list = view.findChild<QAbstractItemView*>("revisionList");
    list->setCurrentIndex(list->model()->index(0, 0));
    world.prompts->answer("Cancel");
    restoreButton(view)->click();
    QCOMPARE(world.prompts->alerts.back().message, std::string("Save your changes?"));
    QVERIFY(!closed);
    QCOMPARE(model->draft(), draft);
    QVERIFY(!model->editing());
    model->setDraft(model->baseline());
  }

  // The abbreviated date (a short month name, no weekday), then the time
  // with its seconds and without a time zone.
  void rowsDateWithSeconds() {
    const QDateTime saved(QDate(2021, 1, 2), QTime(15, 4, 5), Qt::UTC);
    struct Case {
      QLocale locale;
      QString text;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Jan 2, 2021 3:04:05 PM"},
        {QLocale(QLocale::German, QLocale::Germany), "2. Jan. 2021 15:04:05"},
    };
    for (const auto& c : cases) QCOMPARE(HistoryView::rowText(saved, c.locale), c.text);
  }
};

RUROZ_TEST(HistoryTest)
#include "history_test.moc"

// Every Tab stop a sighted keyboard user must see: each is given the focus
// by Tab in the real app, and its grab with the focus must differ from its
// grab without it by a ring in the focus colour along its edge. The stops
// are those whose own drawing showed no focus: texts and sections made Tab
// stops, a frameless scrolling page, the default button, the selected scope
// chip, an open disclosure and the focused row of a list that paints its own
// rows. A shot is saved per stop, focused.
#include <QAbstractItemView>
#include <QApplication>
#include <QImage>
#include <QTest>
#include <QToolButton>
#include <functional>

#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "window_harness.h"
#include "zevaved_testsupport/github_standin.h"

using namespace std::chrono_literals;
using ruroz::AppPlace;

namespace {

// How many pixels of the band `width` wide along the image's edge have the
// focus colour in `focused` and not in `unfocused`.
int ringPixels(const QImage& focused, const QImage& unfocused, const QColor& ring, int width = 4) {
  if (focused.size() != unfocused.size()) return -1;
  const auto near = [&](QColor colour) {
    return std::abs(colour.red() - ring.red()) + std::abs(colour.green() - ring.green()) +
               std::abs(colour.blue() - ring.blue()) <
           90;
  };
  int count = 0;
  for (int y = 0; y < focused.height(); ++y)
    for (int x = 0; x < focused.width(); ++x) {
      const bool edge = x < width || y < width || x >= focused.width() - width || y >= focused.height() - width;
      if (!edge) continue;
      if (near(focused.pixelColor(x, y)) && !near(unfocused.pixelColor(x, y))) ++count;
    }
  return count;
}

QImage grabOf(QWidget* widget) {
  QApplication::processEvents();
  return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

class FocusRingsWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"FocusRingsWindowTest"};

  ruroz::LibraryModel& model() const { return harness.app().model(); }

  // Gives `stop` the focus by Tab (from the stop before it) and checks its
  // ring; `ring` is the colour the ring is drawn in, the focus colour unless
  // given; `area` the widget grabbed, the stop unless given.
  QString ringed(const QString& what, QWidget* stop, QWidget* area = nullptr, std::optional<QColor> ring = {}) {
    if (!stop || !stop->isVisible()) return what + ": not shown";
    if (!area) area = stop;
    // A page may place the focus on its first stop as it settles.
    harness.waitFor([] { return false; }, 400ms);
    if (stop->hasFocus()) stop->clearFocus();
    // As after a Tab: the style draws its focus only once the keys moved it.
    stop->window()->setAttribute(Qt::WA_KeyboardFocusChange);
    harness.waitFor([] { return false; }, 100ms);
    const QImage unfocused = grabOf(area);
    stop->setFocus(Qt::TabFocusReason);
    if (!harness.waitFor([&] { return stop->hasFocus(); })) return what + ": takes no focus";
    harness.waitFor([] { return false; }, 200ms);
    const QImage focused = grabOf(area);
    harness.shot(what);
    const int pixels = ringPixels(focused, unfocused, ring.value_or(stop->palette().color(QPalette::Highlight)));
    return pixels >= 2 * (area->width() + area->height()) / 3
               ? QString()
               : QStringLiteral("%1: %2 pixels of a ring along an edge of %3 x %4").arg(what).arg(pixels).arg(
                     area->width()).arg(area->height());
  }

 private slots:
  void cleanup() { harness.tearDown(); }

  void everyStopShowsItsFocus() {
    QVERIFY(harness.setUp({.gitHub = true}).isEmpty());
    harness.writeSkill(".agents/skills", "tidy-notes", "tidy-notes", "Keeps meeting notes tidy.");
    harness.gitHub().add_repository("anthropics", "skills");
    harness.gitHub().commit("anthropics", "skills", "HEAD",
                            {zevaved_testsupport::GitHubEntry::file(
                                "skills/pdf/SKILL.md", "---\nname: pdf\ndescription: Reads PDF documents.\n---\n# PDF\n")});
    QVERIFY(harness.start().isEmpty());
    QVERIFY(harness.waitFor([&] { return !model().skills().empty(); }));
    QStringList faults;

    // The Skills place: the selected scope chip.
    QVERIFY(harness.waitFor([&] { return harness.shown("chipAll"); }));
    faults << ringed("scope-chip", harness.find("chipAll"));

    // Skill Info's sections.
    model().select(model().skills().front().id());
    QVERIFY(harness.waitFor([&] { return harness.click("skillInfoButton"); }));
    QVERIFY(harness.waitFor([&] { return harness.shown("availabilitySection"); }));
    faults << ringed("skill-info-section", harness.find("availabilitySection"));

    // The account popover's default "Sign In".
    QVERIFY(harness.click("accountStatusButton"));
    QVERIFY(harness.waitFor([&] { return harness.shown("accountPopoverFrame") && harness.shown("signIn"); }));
    faults << ringed("default-sign-in", harness.find("signIn"));
    harness.pressOn(QApplication::focusWidget(), QKeySequence(Qt::Key_Escape));
    QVERIFY(harness.waitFor([&] { return !harness.shown("accountPopoverFrame"); }));

    // The account page's scrolling "Zevaved Sync" group.
    QVERIFY(harness.click("accountStatusButton"));
    QVERIFY(harness.waitFor([&] { return harness.click("syncDetails"); }));
    QVERIFY(harness.waitFor([&] { return harness.shown("accountScroll"); }));
    faults << ringed("account-group", harness.find("accountScroll"));

    // An open disclosure: the agents Updates could not check.
    model().setPlace(AppPlace::Kind::updates);
    model().setUpdateCheckErrors({"Codex: the command-line tool did not answer."});
    QVERIFY(harness.waitFor([&] { return harness.shown("updatesInbox.errors"); }));
    auto* disclosure = harness.find("updatesInbox.errors")->findChild<QToolButton*>("toggle");
    faults << ringed("closed-disclosure", disclosure);
    disclosure->setChecked(true);
    faults << ringed("open-disclosure", disclosure);

    // Discover's repository list: the focused row, selected.
    QVERIFY(harness.waitFor([&] { return harness.clickRow("sidebarList", QString("discover")); }));
    QVERIFY(harness.waitFor([&] { return harness.click("repositories"); }));
    auto* list = harness.find<QAbstractItemView>("catalogueList");
    QVERIFY(harness.waitFor([&] { return list && list->isVisible() && list->model()->rowCount() > 0; }, 30s));
    list->setCurrentIndex(list->model()->index(0, 0));
    const QRect row = list->visualRect(list->model()->index(0, 0));
    if (list->hasFocus()) list->clearFocus();
    harness.waitFor([] { return false; }, 200ms);
    const QImage unfocused = grabOf(list->viewport()).copy(row);
    list->setFocus(Qt::TabFocusReason);
    QVERIFY(harness.waitFor([&] { return list->hasFocus(); }));
    harness.waitFor([] { return false; }, 200ms);
    const QImage focused = grabOf(list->viewport()).copy(row);
    harness.shot("repository-row");
    const QColor onSelection = list->palette().color(QPalette::HighlightedText);
    const int pixels = ringPixels(focused, unfocused, onSelection);
    if (pixels < 2 * (row.width() + row.height()) / 3)
      faults << QStringLiteral("repository-row: %1 pixels of a ring").arg(pixels);

    faults.removeAll(QString());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
  }

  void theWelcomeShowsItsFocus() {
    QVERIFY(harness.setUp({.welcome = true}).isEmpty());
    QVERIFY(harness.start().isEmpty());
    QVERIFY(harness.waitFor([&] { return harness.shown("findings"); }, 60s));
    QStringList faults{ringed("welcome-heading", harness.find("welcomeTitle")),
                       ringed("welcome-subtitle", harness.find("subtitle"))};
    faults.removeAll(QString());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
  }
};

RUROZ_TEST(FocusRingsWindowTest)
#include "focus_rings_window_test.moc"

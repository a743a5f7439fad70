// The one way an action ends: the control pressed keeps the focus (or hands
// it to its nearest neighbour when the answer takes it away), and the result
// is shown and told once, by the same call.
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

#include "qtest_main.h"
#include "ruroz_window_shell/action_outcome.h"
#include "ruroz_window_shell/outcome_watch.h"
#include "ruroz_window_shell/telling.h"

using ruroz::ActionOutcome;

namespace {

// What a screen reader is told of `line`: its role and its name. (Without a
// screen reader Qt sends no updates; the window tests count them.)
QString toldAs(QWidget* line) {
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(line);
  if (!read) return QStringLiteral("nothing");
  return (read->role() == QAccessible::Notification ? QStringLiteral("notification: ")
                                                    : QStringLiteral("role %1: ").arg(int(read->role()))) +
         read->text(QAccessible::Name);
}

// A place with three buttons in a row and its result line.
struct Place {
  QWidget window;
  QWidget* page = new QWidget(&window);
  QPushButton* before = new QPushButton("Before", page);
  QPushButton* work = new QPushButton("Work", page);
  QPushButton* after = new QPushButton("After", page);
  QLabel* line = new QLabel(page);
  Place() {
    auto* column = new QVBoxLayout(&window);
    column->addWidget(page);
    auto* layout = new QVBoxLayout(page);
    before->setObjectName("before");
    work->setObjectName("work");
    after->setObjectName("after");
    line->setObjectName("outcomeLine");
    for (QWidget* each : {static_cast<QWidget*>(before), static_cast<QWidget*>(work), static_cast<QWidget*>(after),
                          static_cast<QWidget*>(line)})
      layout->addWidget(each);
    line->hide();
    window.show();
    QApplication::setActiveWindow(&window);
  }
};

// Long enough for a result told once the window settles.
void settle() { QTest::qWait(400); }

// What a test's watch sees, one line per call.
class Watch final : public ruroz::OutcomeWatch {
 public:
  Watch() : before_(ruroz::watchOutcomesWith(this)) {}
  ~Watch() override { ruroz::watchOutcomesWith(before_); }
  void begun(const ActionOutcome*, QWidget* control) override { seen << "begun " + control->objectName(); }
  void answered(const ActionOutcome*, const QString& text) override { seen << "answered \"" + text + "\""; }
  void settled(const ActionOutcome*, const QString& why) override { seen << "settled \"" + why + "\""; }
  void waiting(QWidget* line, bool waits) override {
    seen << (waits ? "waits " : "waits no more ") + line->objectName();
  }
  void told(QWidget* line, const QString& text) override { seen << "told " + line->objectName() + " \"" + text + "\""; }
  QStringList seen;

 private:
  ruroz::OutcomeWatch* before_;
};

}  // namespace

class ActionOutcomeTest : public QObject {
  Q_OBJECT

 private slots:
  // The control keeps the focus while off, and is on with the focus once the
  // answer is shown; the line that shows it is the notification that tells
  // it, with the text it shows.
  void theControlKeepsTheFocusAndTheResultIsToldOnce() {
    Place place;
    QVERIFY(QTest::qWaitForWindowExposed(&place.window));
    place.work->setFocus(Qt::TabFocusReason);
    ActionOutcome outcome(place.page);
    outcome.begin(place.work);
    QVERIFY(!place.work->isEnabled());
    QCOMPARE(place.window.focusWidget(), place.work);
    QVERIFY(outcome.running());
    outcome.finish(place.line, "Synced 3 skills.");
    QVERIFY(!outcome.running());
    QVERIFY(place.line->isVisible());
    QCOMPARE(place.line->text(), QString("Synced 3 skills."));
    QVERIFY(place.work->isEnabled());
    QCOMPARE(place.window.focusWidget(), place.work);
    settle();
    QCOMPARE(toldAs(place.line), QString("notification: Synced 3 skills."));
    // An empty result hides the line.
    outcome.finish(place.line, QString());
    settle();
    QVERIFY(place.line->isHidden());
  }

  // A test's watch sees each action begin and be answered, and its result
  // wait for the window to settle and then be told, once; an answer with
  // nothing to tell (saying why, or not), and an action whose view went
  // before its answer, are answered with no text.
  void aWatchSeesEachActionAndEachTelling() {
    Place place;
    QVERIFY(QTest::qWaitForWindowExposed(&place.window));
    place.work->setFocus(Qt::TabFocusReason);
    Watch watch;
    {
      ActionOutcome outcome(place.page);
      outcome.begin(place.work);
      outcome.finish(place.line, "Synced 3 skills.");
      settle();
      outcome.begin(place.work);
      outcome.settle();
      outcome.begin(place.work);
      outcome.settle("the list shows it");
      outcome.begin(place.work);
    }
    QCOMPARE(watch.seen, QStringList({"begun work", "waits outcomeLine", "answered \"Synced 3 skills.\"",
                                      "told outcomeLine \"Synced 3 skills.\"", "waits no more outcomeLine",
                                      "begun work", "settled \"\"", "answered \"\"", "begun work",
                                      "settled \"the list shows it\"", "answered \"\"", "begun work", "answered \"\""}));
  }

  // A line drawn anew with a text and cleared before the window settles
  // (a request shown waiting, sent by the next drawing) tells nothing: the
  // telling that waited says what no longer holds. One cleared and drawn
  // with a new text tells only the new one. An action's answer is told
  // though the line is cleared at once (the next action began).
  void aTellingThatNoLongerHoldsIsDropped() {
    Place place;
    QVERIFY(QTest::qWaitForWindowExposed(&place.window));
    ActionOutcome outcome(place.page);
    Watch watch;
    outcome.finish(place.line, "Waiting to send\u2026");
    outcome.finish(place.line, QString());
    settle();
    QVERIFY(place.line->isHidden());
    outcome.finish(place.line, "Waiting to send\u2026");
    outcome.finish(place.line, "Sent.");
    settle();
    outcome.begin(place.work);
    outcome.finish(place.line, "Kept.");
    outcome.finish(place.line, QString());
    settle();
    QStringList told = watch.seen.filter(QStringLiteral("told "));
    QCOMPARE(told, QStringList({"told outcomeLine \"Sent.\"", "told outcomeLine \"Kept.\""}));
  }

  // A result is heard once, told: the line's texts, from the moment they
  // show, are no page texts, which a screen reader reads out as the focus
  // comes back into the page (a window active again as a menu closes),
  // before the telling and in its place. Each still reads as what it shows.
  void aResultLinesTextsAreNoPageTexts() {
    for (const bool row : {false, true}) {
      Place place;
      QVERIFY(QTest::qWaitForWindowExposed(&place.window));
      QWidget* line = place.line;
      if (row) {
        line = new QWidget(place.page);
        new QLabel(line);
        place.page->layout()->addWidget(line);
        line->hide();
      }
      auto* label = row ? line->findChild<QLabel*>() : place.line;
      place.work->setFocus(Qt::TabFocusReason);
      ActionOutcome outcome(place.page);
      outcome.begin(place.work);
      outcome.finish(line, "Stopped syncing Echo on this computer.");
      for (const char* when : {"shown", "told"}) {
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(label);
        QVERIFY2(read->role() != QAccessible::StaticText, when);
        QCOMPARE(read->text(QAccessible::Name), QString("Stopped syncing Echo on this computer."));
        settle();
      }
    }
  }

  // A sheet's texts are heard as it opens, not again as it comes back from
  // an alert. That holds for a part drawn anew and put into it while it is
  // left (a preview redrawn as the service answers), though its labels were
  // read while the part stood alone, and for a label moved into it.
  void aPartPutIntoALeftSheetIsNotReadAgainAsItComesBack() {
    for (const bool alone : {false, true}) {
      QDialog sheet;
      auto* column = new QVBoxLayout(&sheet);
      column->addWidget(new QLabel("Versions of this skill kept by the service.", &sheet));
      column->addWidget(new QPushButton("Done", &sheet));
      ruroz::toldAsItOpens(&sheet);
      sheet.show();
      QVERIFY(QTest::qWaitForWindowExposed(&sheet));
      // Left for an alert over it.
      QEvent left(QEvent::WindowDeactivate);
      QCoreApplication::sendEvent(&sheet, &left);
      QCOMPARE(QAccessible::queryAccessibleInterface(sheet.findChild<QLabel*>())->role(), QAccessible::Paragraph);
      auto* part = new QWidget;
      auto* label = alone ? new QLabel("Source: Not provided") : new QLabel("Source: Not provided", part);
      if (alone) delete part;
      // A screen reader hears of the label as its text is set, alone.
      QCOMPARE(QAccessible::queryAccessibleInterface(label)->role(), QAccessible::StaticText);
      column->addWidget(alone ? static_cast<QWidget*>(label) : part);
      QTRY_VERIFY(label->isVisible());
      const auto role = QAccessible::queryAccessibleInterface(label)->role();
      QVERIFY2(role != QAccessible::StaticText, alone ? "a label" : "a part");
      QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), QString("Source: Not provided"));
    }
  }

  // A window that came back active while its control was off (a
  // confirmation closed over it as the work began) has no focus at all:
  // the answer gives it to the control, where the keys go again.
  void theFocusComesBackToAWindowActivatedWhileTheControlWasOff() {
    Place place;
    QVERIFY(QTest::qWaitForWindowExposed(&place.window));
    place.work->setFocus(Qt::TabFocusReason);
    ActionOutcome outcome(place.page);
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    outcome.begin(place.work);
    QApplication::setActiveWindow(&place.window);
    QCOMPARE(place.window.focusWidget(), place.work);
    outcome.finish(place.line, "Synced 3 skills.");
    QCOMPARE(QApplication::focusWidget(), place.work);
  }

  // A refusal is shown and told as a result is, and its cause is what the
  // control is heard with until the person acts again.
  void aRefusalNamesItsCauseOnTheControl() {
    Place place;
    QVERIFY(QTest::qWaitForWindowExposed(&place.window));
    place.work->setFocus(Qt::TabFocusReason);
    ActionOutcome outcome(place.page);
    outcome.begin(place.work);
    outcome.refuse(place.line, "Zevaved can't reach the service right now.");
    settle();
    QCOMPARE(toldAs(place.line), QString("notification: Zevaved can't reach the service right now."));
    QCOMPARE(place.work->accessibleDescription(), QString("Zevaved can't reach the service right now."));
    QCOMPARE(place.window.focusWidget(), place.work);
    // The view drawn anew describes its controls: the cause stays on the
    // refused one, another takes its description.
    outcome.describe(place.work, "Available once the box is ticked.");
    outcome.describe(place.after, "Available once the box is ticked.");
    QCOMPARE(place.work->accessibleDescription(), QString("Zevaved can't reach the service right now."));
    QCOMPARE(place.after->accessibleDescription(), QString("Available once the box is ticked."));
    outcome.begin(place.work);
    QVERIFY(place.work->accessibleDescription().isEmpty());
    outcome.describe(place.work, "Available once the box is ticked.");
    QCOMPARE(place.work->accessibleDescription(), QString("Available once the box is ticked."));
  }

  // A line cleared before any result (a view drawn with nothing to show)
  // stays a plain line: shown with a refusal, before that is told, it is
  // no notification without a name, which a screen reader hears named by
  // what is around it (the section's title).
  void aLineClearedFirstIsNoNamelessNotification() {
    Place place;
    QVERIFY(QTest::qWaitForWindowExposed(&place.window));
    place.work->setFocus(Qt::TabFocusReason);
    ActionOutcome outcome(place.page);
    outcome.finish(place.line, QString());
    outcome.begin(place.work);
    outcome.refuse(place.line, "Zevaved couldn’t start background sync.");
    QVERIFY(place.line->isVisible());
    QVERIFY2(toldAs(place.line) != "notification: ", qPrintable(toldAs(place.line)));
    settle();
    QCOMPARE(toldAs(place.line), QString("notification: Zevaved couldn’t start background sync."));
  }

  // A refusal while the focus comes back to the control (its window active
  // again as an alert goes) is told, and heard with the control only once
  // the focus has left it: a screen reader presenting that focus late would
  // read it there a second time.
  void aRefusalAsTheFocusComesBackIsOnTheControlOnceItIsLeft() {
    const QString cause = "Zevaved can't reach the service right now.";
    for (const bool comesBackFirst : {true, false}) {
      Place place;
      QVERIFY(QTest::qWaitForWindowExposed(&place.window));
      place.work->setFocus(Qt::TabFocusReason);
      QWidget other;
      other.show();
      QApplication::setActiveWindow(&other);
      ActionOutcome outcome(place.page);
      outcome.begin(place.work);
      if (comesBackFirst) QApplication::setActiveWindow(&place.window);
      outcome.refuse(place.line, cause);
      if (!comesBackFirst) QApplication::setActiveWindow(&place.window);
      settle();
      QCOMPARE(toldAs(place.line), "notification: " + cause);
      QCOMPARE(place.window.focusWidget(), place.work);
      QVERIFY2(place.work->accessibleDescription() != cause, comesBackFirst ? "back first" : "back after");
      QApplication::setActiveWindow(&place.window);
      place.after->setFocus(Qt::TabFocusReason);
      QCOMPARE(place.work->accessibleDescription(), cause);
    }
  }

  // Where the answer takes the control away, the focus goes to the control
  // of its name built in its place, else to its nearest neighbour, never
  // round the window; where the person took the focus meanwhile, it stays.
  void theFocusStaysWhereThePersonActed() {
    struct Case {
      const char* name;
      std::function<void(Place&)> meanwhile;
      const char* focus;
    };
    const Case cases[] = {
        {"hidden", [](Place& place) { place.work->hide(); }, "after"},
        {"hidden, the last of its row", [](Place& place) { place.work->hide(); place.after->hide(); }, "before"},
        {"built anew",
         [](Place& place) {
           delete place.work;
           place.work = new QPushButton("Work", place.page);
           place.work->setObjectName("work");
           place.page->layout()->addWidget(place.work);
           place.work->show();
           // Qt's own hand-over of the focus of the control that went.
           place.before->setFocus(Qt::OtherFocusReason);
         },
         "work"},
        {"the person moved on",
         [](Place& place) {
           place.before->setFocus(Qt::TabFocusReason);
           QTest::keyClick(place.before, Qt::Key_F);
         },
         "before"},
    };
    for (const Case& c : cases) {
      Place place;
      QVERIFY(QTest::qWaitForWindowExposed(&place.window));
      place.work->setFocus(Qt::TabFocusReason);
      ActionOutcome outcome(place.page);
      outcome.begin(place.work);
      c.meanwhile(place);
      outcome.finish(place.line, "Done.");
      QWidget* focus = place.window.focusWidget();
      QVERIFY2(focus && focus->objectName() == c.focus,
               qPrintable(QString("%1: the focus is on %2").arg(c.name, focus ? focus->objectName() : "nothing")));
    }
  }
};

RUROZ_TEST(ActionOutcomeTest)
#include "action_outcome_test.moc"

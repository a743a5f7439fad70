// A dialog's closing gives the focus back to the control that opened it,
// where the keys go once its window is active again, or to the next stop
// around it in its part when it went.
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "qtest_main.h"
#include "ruroz_window_shell/focus_keeping.h"

class FocusKeepingTest : public QObject {
  Q_OBJECT

 public:
  // What the closing's work did with the control that opened the dialog.
  enum class Opener { turnedOff, drawnAnew, gone };
  Q_ENUM(Opener)

 private slots:
  void aClosedDialogGivesTheFocusBackToItsOpener_data() {
    QTest::addColumn<Opener>("opener");
    QTest::newRow("the opener, turned off") << Opener::turnedOff;
    QTest::newRow("the control drawn in its place, off") << Opener::drawnAnew;
    QTest::newRow("the opener gone: the next stop in its part") << Opener::gone;
  }
  // The work the closing starts turns the opener off (or draws its part
  // anew with it off) before the window is active again, as a window
  // manager makes it after the dialog has gone: Qt gives the focus of a
  // window it activates only to a control that is on, so the window would
  // have none. An opener gone with no control of its name in its place
  // hands the focus on as Tab would have, within its part.
  void aClosedDialogGivesTheFocusBackToItsOpener() {
    QFETCH(Opener, opener);
    QWidget window;
    auto* outside = new QVBoxLayout(&window);
    auto* first = new QPushButton("First", &window);
    first->setObjectName("first");
    outside->addWidget(first);
    auto* part = new QWidget(&window);
    outside->addWidget(part);
    auto* column = new QVBoxLayout(part);
    auto* before = new QPushButton("Before", part);
    before->setObjectName("before");
    column->addWidget(before);
    QPointer<QPushButton> review = new QPushButton("Review…", part);
    review->setObjectName("review");
    column->addWidget(review);
    auto* after = new QPushButton("After", part);
    after->setObjectName("after");
    column->addWidget(after);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    review->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), review.data());

    QDialog dialog(&window);
    auto* cancel = new QPushButton("Cancel", &dialog);
    ruroz::focusReturnsToOpener(&dialog);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    cancel->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), cancel);
    dialog.reject();
    QWidget* expected = review;
    if (opener == Opener::drawnAnew) {
      delete review.data();
      auto* again = new QPushButton("Review…", part);
      again->setObjectName("review");
      column->addWidget(again);
      again->show();
      again->setEnabled(false);
      expected = again;
    } else if (opener == Opener::gone) {
      delete review.data();
      expected = after;
    } else {
      ruroz::setEnabledKeepingFocus(review, false);
    }
    // The closing's own turn of the event loop, then the window active again.
    QTest::qWait(50);
    QApplication::setActiveWindow(&window);
    QTRY_COMPARE(QApplication::focusWidget(), expected);
    QCOMPARE(expected->isEnabled(), opener == Opener::gone);
  }
};

RUROZ_TEST(FocusKeepingTest)
#include "focus_keeping_test.moc"

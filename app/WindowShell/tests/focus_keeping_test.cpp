// A dialog's closing gives the focus back to the control that opened it,
// where the keys go once its window is active again.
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

 private slots:
  void aClosedDialogGivesTheFocusBackToItsOpener_data() {
    QTest::addColumn<bool>("drawnAnew");
    QTest::newRow("the opener, turned off") << false;
    QTest::newRow("the control drawn in its place, off") << true;
  }
  // The work the closing starts turns the opener off (or draws its part
  // anew with it off) before the window is active again, as a window
  // manager makes it after the dialog has gone: Qt gives the focus of a
  // window it activates only to a control that is on, so the window would
  // have none.
  void aClosedDialogGivesTheFocusBackToItsOpener() {
    QFETCH(bool, drawnAnew);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* before = new QPushButton("Before", &window);
    before->setObjectName("before");
    column->addWidget(before);
    QPointer<QPushButton> opener = new QPushButton("Review…", &window);
    opener->setObjectName("review");
    column->addWidget(opener);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    opener->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), opener.data());

    QDialog dialog(&window);
    auto* cancel = new QPushButton("Cancel", &dialog);
    ruroz::focusReturnsToOpener(&dialog);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    cancel->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), cancel);
    dialog.reject();
    QWidget* expected = opener;
    if (drawnAnew) {
      delete opener.data();
      auto* again = new QPushButton("Review…", &window);
      again->setObjectName("review");
      column->addWidget(again);
      again->show();
      again->setEnabled(false);
      expected = again;
    } else {
      ruroz::setEnabledKeepingFocus(opener, false);
    }
    // The closing's own turn of the event loop, then the window active again.
    QTest::qWait(50);
    QApplication::setActiveWindow(&window);
    QTRY_COMPARE(QApplication::focusWidget(), expected);
    QVERIFY(!expected->isEnabled());
  }
};

RUROZ_TEST(FocusKeepingTest)
#include "focus_keeping_test.moc"

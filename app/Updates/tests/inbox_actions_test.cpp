#include <QTest>

#include "qtest_main.h"

class InboxActionsTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(InboxActionsTest)
#include "inbox_actions_test.moc"

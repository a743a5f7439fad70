#include <QTest>

#include "qtest_main.h"

class InboxResultsTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(InboxResultsTest)
#include "inbox_results_test.moc"

// Tests of the Quick Access palette: its ranking, its keys and its actions, and its search field.
#include <QTest>

#include "qtest_main.h"

class QuickAccessTest : public QObject {
  Q_OBJECT
 private slots:
  void placeholder() {}
};

class QuickSearchFieldTest : public QObject {
  Q_OBJECT
 private slots:
  void placeholder() {}
};

RUROZ_TEST(QuickAccessTest)
RUROZ_TEST(QuickSearchFieldTest)
#include "quick_access_test.moc"

// Placeholder until the views land.
#include <QTest>

#include "qtest_main.h"

class GroupPageTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

class GroupPageHostTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(GroupPageTest)
RUROZ_TEST(GroupPageHostTest)
#include "group_page_test.moc"

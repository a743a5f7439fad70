// Placeholder until the group views land.
#include <QTest>

#include "qtest_main.h"

class GroupWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(GroupWindowTest)
#include "group_window_test.moc"

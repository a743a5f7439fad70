// Placeholder until the views land.
#include <QTest>

#include "qtest_main.h"

class ShareToGroupTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

class SharingSectionTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(ShareToGroupTest)
RUROZ_TEST(SharingSectionTest)
#include "sharing_test.moc"

// Placeholder until the views land.
#include <QTest>

#include "qtest_main.h"

class PublicGroupsTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(PublicGroupsTest)
#include "public_groups_test.moc"

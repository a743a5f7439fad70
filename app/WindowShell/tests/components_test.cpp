#include <QTest>

#include "qtest_main.h"

class ComponentsTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(ComponentsTest)
#include "components_test.moc"

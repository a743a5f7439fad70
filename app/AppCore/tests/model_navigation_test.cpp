#include <QTest>

#include "model_world.h"
#include "qtest_main.h"

class ModelNavigationTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(ModelNavigationTest)
#include "model_navigation_test.moc"

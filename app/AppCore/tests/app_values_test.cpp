#include <QTest>

#include "model_world.h"
#include "qtest_main.h"

class AppValuesTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(AppValuesTest)
#include "app_values_test.moc"

#include <QTest>

#include "model_world.h"
#include "qtest_main.h"

class ModelAvailabilityTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(ModelAvailabilityTest)
#include "model_availability_test.moc"

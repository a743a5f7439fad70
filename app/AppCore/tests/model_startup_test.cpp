#include <QTest>

#include "model_world.h"
#include "qtest_main.h"

class ModelStartupTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(ModelStartupTest)
#include "model_startup_test.moc"

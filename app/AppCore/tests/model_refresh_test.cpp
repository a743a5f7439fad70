#include <QTest>

#include "model_world.h"
#include "qtest_main.h"

class ModelRefreshTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(ModelRefreshTest)
#include "model_refresh_test.moc"

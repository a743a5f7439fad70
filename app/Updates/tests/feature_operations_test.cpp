#include <QTest>

#include "qtest_main.h"

class FeatureOperationsTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(FeatureOperationsTest)
#include "feature_operations_test.moc"

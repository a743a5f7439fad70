#include <QTest>

#include "qtest_main.h"

class BrandTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(BrandTest)
#include "brand_test.moc"

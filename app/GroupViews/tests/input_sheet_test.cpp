// Placeholder until the views land.
#include <QTest>

#include "qtest_main.h"

class CollectionInputTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(CollectionInputTest)
#include "input_sheet_test.moc"

// Placeholder until the views land.
#include <QTest>

#include "qtest_main.h"

class CollectionPresentationTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

class CollectionAdapterTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(CollectionPresentationTest)
RUROZ_TEST(CollectionAdapterTest)
#include "presentation_test.moc"

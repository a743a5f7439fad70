// Placeholder until the views land.
#include <QTest>

#include "qtest_main.h"

class CollectionDetailTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

class CollectionsListTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(CollectionDetailTest)
RUROZ_TEST(CollectionsListTest)
#include "collections_list_test.moc"

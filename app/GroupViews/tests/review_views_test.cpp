// Placeholder until the views land.
#include <QTest>

#include "qtest_main.h"

class CollectionReviewTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

class RecoveryPanelTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(CollectionReviewTest)
RUROZ_TEST(RecoveryPanelTest)
#include "review_views_test.moc"

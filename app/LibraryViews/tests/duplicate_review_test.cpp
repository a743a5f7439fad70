#include <QTest>

#include "qtest_main.h"

class DuplicateReviewTest : public QObject {
  Q_OBJECT
};

RUROZ_TEST(DuplicateReviewTest)
#include "duplicate_review_test.moc"

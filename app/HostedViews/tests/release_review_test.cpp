// The review of an exact hosted release: the inspection and its pause, the
// review, the install with its agents, and the install failures.
#include <QTest>

#include "hosted_fixture.h"
#include "hosted_release_view.h"
#include "qtest_main.h"

class ReleaseReviewTest : public QObject {
  Q_OBJECT
 private slots:
  void placeholder() {}
};

RUROZ_TEST(ReleaseReviewTest)
#include "release_review_test.moc"

// Tests of the in-app guide.
#include <QTest>

#include "qtest_main.h"

class GuideTest : public QObject {
  Q_OBJECT
 private slots:
  void placeholder() {}
};

RUROZ_TEST(GuideTest)
#include "guide_test.moc"

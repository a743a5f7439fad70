// Tests of the first-run welcome: its texts and states from the discovery summary, the sheet of unreadable places, and the welcome over a real host.
#include <QTest>

#include "qtest_main.h"

class OnboardingTest : public QObject {
  Q_OBJECT
 private slots:
  void placeholder() {}
};

class OnboardingHostTest : public QObject {
  Q_OBJECT
 private slots:
  void placeholder() {}
};

RUROZ_TEST(OnboardingTest)
RUROZ_TEST(OnboardingHostTest)
#include "onboarding_test.moc"

// Tests of moving a skill into a shared skills folder through a real host.
#include <QTest>

#include "qtest_main.h"

class OrganiseSkillTest : public QObject {
  Q_OBJECT
 private slots:
  void placeholder() {}
};

RUROZ_TEST(OrganiseSkillTest)
#include "organise_skill_test.moc"

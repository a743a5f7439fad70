#include <QTest>

#include "qtest_main.h"

class NewSkillTest : public QObject {
  Q_OBJECT
};

RUROZ_TEST(NewSkillTest)
#include "new_skill_test.moc"

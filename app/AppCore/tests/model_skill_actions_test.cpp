#include <QTest>

#include "model_world.h"
#include "qtest_main.h"

class ModelSkillActionsTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(ModelSkillActionsTest)
#include "model_skill_actions_test.moc"

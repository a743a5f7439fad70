// Tests of the skill header's pills and the actions menu's items.
#include <QTest>

#include "qtest_main.h"

namespace {

class SkillHeaderTest : public QObject {
  Q_OBJECT
};

}  // namespace

RUROZ_TEST(SkillHeaderTest)
#include "skill_header_test.moc"

// Tests of the detail page's states and its Files tab.
#include <QTest>

#include "qtest_main.h"

namespace {

class SkillDetailTest : public QObject {
  Q_OBJECT
};

}  // namespace

RUROZ_TEST(SkillDetailTest)
#include "skill_detail_test.moc"

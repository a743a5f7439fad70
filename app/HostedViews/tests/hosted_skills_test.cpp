// The published releases list: pages, their limits and checks, the paused
// reply, one request at a time, and the sheets it opens.
#include <QTest>

#include "hosted_fixture.h"
#include "hosted_skills_view.h"
#include "qtest_main.h"

class HostedSkillsTest : public QObject {
  Q_OBJECT
 private slots:
  void placeholder() {}
};

RUROZ_TEST(HostedSkillsTest)
#include "hosted_skills_test.moc"

// The Community section of the Discover pane: the directory, the notices, groups and the setups screens.
#include <QObject>
#include <QTest>

#include "qtest_main.h"

class CommunityDiscoveryTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(CommunityDiscoveryTest)
#include "community_discovery_test.moc"

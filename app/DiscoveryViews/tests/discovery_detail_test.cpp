// The Discover pane's skill detail: the host-reviewed preview, the install row and adding a skill.
#include <QObject>
#include <QTest>

#include "qtest_main.h"

class DiscoveryDetailTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(DiscoveryDetailTest)
#include "discovery_detail_test.moc"

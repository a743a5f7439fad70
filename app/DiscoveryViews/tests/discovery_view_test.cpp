// The Discover pane: its list body, filters, selection rules, sheets and the install confirmation.
#include <QObject>
#include <QTest>

#include "qtest_main.h"

class DiscoveryViewTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(DiscoveryViewTest)
#include "discovery_view_test.moc"

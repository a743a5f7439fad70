// The Discover pane's plugin detail, its inspection and the install of a plugin.
#include <QObject>
#include <QTest>

#include "qtest_main.h"

class PluginDiscoveryTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(PluginDiscoveryTest)
#include "plugin_detail_test.moc"

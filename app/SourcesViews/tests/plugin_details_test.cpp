#include <QTest>

#include "qtest_main.h"

class PluginDetailsTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(PluginDetailsTest)
#include "plugin_details_test.moc"

#include <QTest>

#include "qtest_main.h"

class PluginOpenerTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(PluginOpenerTest)
#include "plugin_opener_test.moc"

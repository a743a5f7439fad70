// The plugin service over a real host whose search path holds only the
// Claude stand-in, and over scripted replies a real host never sends.
#include <QTest>

#include "qtest_main.h"

class PluginServiceTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(PluginServiceTest)
#include "plugin_service_test.moc"

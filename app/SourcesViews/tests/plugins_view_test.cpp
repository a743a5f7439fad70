#include <QTest>

#include "qtest_main.h"

class PluginsViewTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(PluginsViewTest)
#include "plugins_view_test.moc"

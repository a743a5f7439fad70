#include <QTest>

#include "qtest_main.h"

class AppUpdaterTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(AppUpdaterTest)
#include "app_updater_test.moc"

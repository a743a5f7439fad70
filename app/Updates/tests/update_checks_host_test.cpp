#include <QTest>

#include "qtest_main.h"

class UpdateChecksHostTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(UpdateChecksHostTest)
#include "update_checks_host_test.moc"

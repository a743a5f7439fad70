#include <QTest>

#include "qtest_main.h"

class UpdateChecksTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(UpdateChecksTest)
#include "update_checks_test.moc"

#include <QTest>

#include "qtest_main.h"

class RemovedTest : public QObject {
  Q_OBJECT
};

RUROZ_TEST(RemovedTest)
#include "removed_test.moc"

#include <QTest>

#include "qtest_main.h"

class PendingChangesTest : public QObject {
  Q_OBJECT
};

RUROZ_TEST(PendingChangesTest)
#include "pending_changes_test.moc"

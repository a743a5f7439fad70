#include <QTest>

#include "account_fixture.h"
#include "qtest_main.h"

class CloudHistoryTest : public QObject {
  Q_OBJECT
};

RUROZ_TEST(CloudHistoryTest)
#include "cloud_history_test.moc"

#include <QTest>

#include "qtest_main.h"

class AccountHeaderTest : public QObject {
  Q_OBJECT
};

RUROZ_TEST(AccountHeaderTest)
#include "account_header_test.moc"

#include <QTest>

#include "qtest_main.h"

class AccountPageTest : public QObject {
  Q_OBJECT
};

RUROZ_TEST(AccountPageTest)
#include "account_page_test.moc"

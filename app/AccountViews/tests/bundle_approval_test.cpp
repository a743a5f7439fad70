#include <QTest>

#include "account_fixture.h"
#include "qtest_main.h"

class BundleApprovalTest : public QObject {
  Q_OBJECT
};

RUROZ_TEST(BundleApprovalTest)
#include "bundle_approval_test.moc"

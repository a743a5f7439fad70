#include <QTest>

#include "qtest_main.h"

class AvailabilitySheetTest : public QObject {
  Q_OBJECT
};

RUROZ_TEST(AvailabilitySheetTest)
#include "availability_sheet_test.moc"

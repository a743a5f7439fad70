#include <QTest>

#include "qtest_main.h"

class SelectionSheetsTest : public QObject {
  Q_OBJECT
};

RUROZ_TEST(SelectionSheetsTest)
#include "selection_sheets_test.moc"

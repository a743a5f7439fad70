// Tests of fetching the edit history and the Edit History sheet.
#include <QTest>

#include "qtest_main.h"

namespace {

class HistoryTest : public QObject {
  Q_OBJECT
};

}  // namespace

RUROZ_TEST(HistoryTest)
#include "history_test.moc"

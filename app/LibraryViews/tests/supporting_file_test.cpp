#include <QTest>

#include "qtest_main.h"

class SupportingFileTest : public QObject {
  Q_OBJECT
};

RUROZ_TEST(SupportingFileTest)
#include "supporting_file_test.moc"

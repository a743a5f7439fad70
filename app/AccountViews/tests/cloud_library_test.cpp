#include <QTest>

#include "qtest_main.h"

class CloudLibraryTest : public QObject {
  Q_OBJECT
};

RUROZ_TEST(CloudLibraryTest)
#include "cloud_library_test.moc"

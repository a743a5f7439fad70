// placeholder
#include <QTest>
#include "qtest_main.h"
class LibraryFiltersTest : public QObject {
  Q_OBJECT
};
RUROZ_TEST(LibraryFiltersTest)
#include "library_filters_test.moc"

// Tests of the reader: parse cache, theme, rendered blocks, links and images.
#include <QTest>

#include "qtest_main.h"

namespace {

class ReaderTest : public QObject {
  Q_OBJECT
};

}  // namespace

RUROZ_TEST(ReaderTest)
#include "reader_test.moc"

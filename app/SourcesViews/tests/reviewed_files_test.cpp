#include <QTest>

#include "qtest_main.h"

class ReviewedFilesTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(ReviewedFilesTest)
#include "reviewed_files_test.moc"

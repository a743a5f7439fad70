// Placeholder until the views land.
#include <QTest>

#include "qtest_main.h"

class FileContentViewTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

class VersionViewTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(FileContentViewTest)
RUROZ_TEST(VersionViewTest)
#include "file_views_test.moc"

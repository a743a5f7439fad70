#include <QTest>

#include "qtest_main.h"

class VersionPaneTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(VersionPaneTest)
#include "version_pane_test.moc"

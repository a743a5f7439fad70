#include <QTest>

#include "qtest_main.h"

class UpdatesInboxTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(UpdatesInboxTest)
#include "updates_inbox_test.moc"

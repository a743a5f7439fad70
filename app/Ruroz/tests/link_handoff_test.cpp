#include <QTest>

#include "qtest_main.h"

class LinkHandoffTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(LinkHandoffTest)
#include "link_handoff_test.moc"

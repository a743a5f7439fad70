#include <QTest>

#include "qtest_main.h"

class UpdateViewTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(UpdateViewTest)
#include "update_view_test.moc"

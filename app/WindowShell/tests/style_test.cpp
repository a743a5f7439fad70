#include <QTest>

#include "qtest_main.h"

class StyleTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(StyleTest)
#include "style_test.moc"

#include <QTest>

#include "qtest_main.h"

class BundleInspectorTest : public QObject {
  Q_OBJECT
};

RUROZ_TEST(BundleInspectorTest)
#include "bundle_inspector_test.moc"

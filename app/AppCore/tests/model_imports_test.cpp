#include <QTest>

#include "model_world.h"
#include "qtest_main.h"

class ModelImportsTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(ModelImportsTest)
#include "model_imports_test.moc"

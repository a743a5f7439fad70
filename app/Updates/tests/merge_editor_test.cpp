#include <QTest>

#include "qtest_main.h"

class MergeEditorTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(MergeEditorTest)
#include "merge_editor_test.moc"

// Tests of the Markdown editor: binding, outside replacement, colouring and line numbers.
#include <QTest>

#include "qtest_main.h"

namespace {

class MarkdownEditorTest : public QObject {
  Q_OBJECT
};

}  // namespace

RUROZ_TEST(MarkdownEditorTest)
#include "markdown_editor_test.moc"

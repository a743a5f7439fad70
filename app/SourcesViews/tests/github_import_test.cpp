#include <QTest>

#include "qtest_main.h"

class GitHubImportTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(GitHubImportTest)
#include "github_import_test.moc"

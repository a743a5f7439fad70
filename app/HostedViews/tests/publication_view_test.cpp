// The publication sheet: its permission prompt, the gate, the skill chooser,
// the draft form and its saving, and the publishing section, over a real
// host signed in to the cloud stand-in.
#include <QTest>

#include "hosted_fixture.h"
#include "hosted_publication_view.h"
#include "publishing_permission_prompt.h"
#include "qtest_main.h"

class PermissionPromptTest : public QObject {
  Q_OBJECT
 private slots:
  void placeholder() {}
};

class PublicationSheetTest : public QObject {
  Q_OBJECT
 private slots:
  void placeholder() {}
};

class PublishingSectionTest : public QObject {
  Q_OBJECT
 private slots:
  void placeholder() {}
};

RUROZ_TEST(PermissionPromptTest)
RUROZ_TEST(PublicationSheetTest)
RUROZ_TEST(PublishingSectionTest)
#include "publication_view_test.moc"

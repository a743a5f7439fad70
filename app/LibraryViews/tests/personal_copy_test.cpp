#include <QTest>

#include "qtest_main.h"

class PersonalCopyTest : public QObject {
  Q_OBJECT
};

RUROZ_TEST(PersonalCopyTest)
#include "personal_copy_test.moc"

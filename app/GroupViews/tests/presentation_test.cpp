// Placeholder until the views land.
#include <QTemporaryDir>
#include <QTest>

#include "group_fixture.h"
#include "qtest_main.h"

class CollectionPresentationTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {
    QTemporaryDir home;
    auto session = group_fixture::hostlessSession(home.path().toStdString());
    session->setGroupStatus(group_fixture::groupStatus({group_fixture::local(group_fixture::key())}));
    (void)group_fixture::releaseReview(group_fixture::key());
    session->setGroups({group_fixture::group()});
    session->setGroupCollections({group_fixture::directoryCollection(group_fixture::key())});
  }
};

class CollectionAdapterTest : public QObject {
  Q_OBJECT

 private slots:
  void placeholder() {}
};

RUROZ_TEST(CollectionPresentationTest)
RUROZ_TEST(CollectionAdapterTest)
#include "presentation_test.moc"

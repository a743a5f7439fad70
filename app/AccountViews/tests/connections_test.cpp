#include <QTest>

#include "qtest_main.h"

class ConnectionsTest : public QObject {
  Q_OBJECT
};

RUROZ_TEST(ConnectionsTest)
#include "connections_test.moc"

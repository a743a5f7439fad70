#include "ruroz_app/link_handoff.h"

#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foreign_listener.h"
#include "qtest_main.h"
#include "ruroz_engine_client/host_profile.h"

using ruroz::LinkHandoff;
namespace fs = std::filesystem;

namespace {

sockaddr_un addressOf(const QString& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray bytes = path.toUtf8();
  std::memcpy(address.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
  return address;
}

// Connects to `path` as a plain Unix socket, or -1.
int connectTo(const QString& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = addressOf(path);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True once the other end has closed `fd` (end of file or reset), serving
// this thread's events meanwhile.
bool closedByPeer(int fd) {
  const QDeadlineTimer deadline(5000);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents();
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 10) == 1) {
      char byte = 0;
      if (::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) return true;
    }
  }
  return false;
}

// Sends `bytes`, ends the sending side and waits until the running copy has
// dealt with the connection.
bool sendRaw(const QString& path, const QByteArray& bytes) {
  const int fd = connectTo(path);
  if (fd < 0) return false;
  qsizetype sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.constData() + sent, static_cast<std::size_t>(bytes.size() - sent), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += n;
  }
  ::shutdown(fd, SHUT_WR);
  const bool done = closedByPeer(fd);
  ::close(fd);
  return done;
}

}  // namespace

class LinkHandoffTest : public QObject {
  Q_OBJECT

  std::optional<QTemporaryDir> root_;
  QByteArray savedRuntime_;
  bool hadRuntime_ = false;

  fs::path home() const { return fs::path(root_->path().toStdString()) / "library"; }

 private slots:
  void init() {
    hadRuntime_ = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    root_.emplace(QStringLiteral("/tmp/rz-XXXXXX"));
    QVERIFY(root_->isValid());
    QVERIFY(QDir(root_->path()).mkpath(QStringLiteral("library")));
    QVERIFY(QDir(root_->path()).mkpath(QStringLiteral("run")));
    qputenv("XDG_RUNTIME_DIR", (root_->path() + QStringLiteral("/run")).toUtf8());
  }

  void cleanup() {
    if (hadRuntime_)
      qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    else
      qunsetenv("XDG_RUNTIME_DIR");
    root_.reset();
  }

  void socketPath_data() {
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<QString>("expectedFolder");
    QTest::newRow("runtime folder of the session") << QStringLiteral("/run/user/1000")
                                                   << QStringLiteral("/run/user/1000/zevaved");
    const QString longest = u'/' + QString(55, u'r');
    QTest::newRow("longest runtime folder") << longest << longest + QStringLiteral("/zevaved");
    QTest::newRow("runtime folder too long") << u'/' + QString(56, u'r')
                                             << QStringLiteral("/tmp/zevaved-%1").arg(::geteuid());
  }

  void socketPath() {
    QFETCH(QString, runtime);
    QFETCH(QString, expectedFolder);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    const QString path = LinkHandoff::socketPath(home());
    QVERIFY2(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(expectedFolder) + QStringLiteral("/ruroz-[0-9a-f]{16}$"))
                 .match(path)
                 .hasMatch(),
             qPrintable(path));
    QVERIFY(path.toUtf8().size() < static_cast<qsizetype>(sizeof(sockaddr_un::sun_path)));

    // The real path counts: a link to the home names the same copy, another
    // home another one.
    const fs::path alias = fs::path(root_->path().toStdString()) / "alias";
    fs::create_directory_symlink(home(), alias);
    QCOMPARE(LinkHandoff::socketPath(alias), path);
    QCOMPARE(LinkHandoff::socketPath(alias / "." / ".." / "library"), path);
    QVERIFY(LinkHandoff::socketPath(fs::path(root_->path().toStdString())) != path);
    QCOMPARE(LinkHandoff::socketPath("/nonexistent-zevaved-home"), expectedFolder + QStringLiteral("/ruroz-0d1fe0f7c19e7e19"));
  }

  // What a start finds on the socket path decides both ends: nothing or a
  // stale socket make it the first copy, a live one hands off.
  void start_data() {
    QTest::addColumn<QString>("found");
    QTest::addColumn<bool>("handedOff");
    QTest::newRow("nothing") << QStringLiteral("nothing") << false;
    QTest::newRow("stale socket") << QStringLiteral("stale") << false;
    QTest::newRow("running copy") << QStringLiteral("live") << true;
    // A pipe at the lock or the socket's path is set aside or replaced,
    // never waited on.
    QTest::newRow("pipe as the lock") << QStringLiteral("pipe lock") << false;
    QTest::newRow("pipe as the socket") << QStringLiteral("pipe socket") << false;
  }

  void start() {
    QFETCH(QString, found);
    QFETCH(bool, handedOff);
    LinkHandoff running(home());
    const QString path = running.path();
    if (found == u"live") QCOMPARE(running.listen(), LinkHandoff::Start::first);
    if (found == u"stale") {
      QVERIFY(ruroz::createPrivateDirectory(QFileInfo(path).path().toStdString()));
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_un address = addressOf(path);
      QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      ::close(fd);  // the file stays, nothing listens
      QVERIFY(QFileInfo::exists(path));
    }
    if (found.startsWith(u"pipe")) {
      QVERIFY(ruroz::createPrivateDirectory(QFileInfo(path).path().toStdString()));
      const QString pipe = found == u"pipe lock" ? path + QStringLiteral(".lock") : path;
      QCOMPARE(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    }
    QSignalSpy links(&running, &LinkHandoff::linkReceived);

    LinkHandoff second(home());
    QCOMPARE(second.path(), path);
    QCOMPARE(second.handOff({QStringLiteral("zevaved://skill?a")}), handedOff);
    if (handedOff) {
      QTRY_COMPARE(links.count(), 1);
      // A live socket is never replaced.
      QCOMPARE(second.listen(), LinkHandoff::Start::otherCopyRuns);
      QVERIFY(sendRaw(path, "zevaved://skill?b\n"));
      QCOMPARE(links.count(), 2);
      return;
    }
    QCOMPARE(second.listen(), LinkHandoff::Start::first);
    QSignalSpy received(&second, &LinkHandoff::linkReceived);
    QCOMPARE(LinkHandoff(home()).handOff({QStringLiteral("zevaved://skill?b")}), true);
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("zevaved://skill?b"));
  }

  void handOff_data() {
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("received");
    QTest::addColumn<bool>("raised");
    const QString shared = QStringLiteral("zevaved://skill?v=1&repository=a&folder=b&ref=c");
    const QString hosted = QStringLiteral("zevaved://hosted-skill?v=1&publicationId=p&releaseId=r");
    QTest::newRow("two links in order") << QStringList{shared, hosted} << QStringList{shared, hosted} << false;
    QTest::newRow("no links") << QStringList{} << QStringList{} << true;
    QTest::newRow("line break inside a link")
        << QStringList{QStringLiteral("zevaved://skill?a\nb")} << QStringList{QStringLiteral("zevaved://skill?a%0Ab")}
        << false;
  }

  void handOff() {
    QFETCH(QStringList, links);
    QFETCH(QStringList, received);
    QFETCH(bool, raised);
    LinkHandoff running(home());
    QCOMPARE(running.listen(), LinkHandoff::Start::first);
    QSignalSpy linkSpy(&running, &LinkHandoff::linkReceived);
    QSignalSpy raiseSpy(&running, &LinkHandoff::raiseRequested);

    QCOMPARE(LinkHandoff(home()).handOff(links), true);
    QTRY_COMPARE(linkSpy.count() + raiseSpy.count(), received.size() + (raised ? 1 : 0));
    QStringList got;
    for (const auto& arguments : linkSpy) got << arguments.at(0).toString();
    QCOMPARE(got, received);
    QCOMPARE(raiseSpy.count(), raised ? 1 : 0);
  }

  // Refused by the start that has them, and told to the running copy,
  // which hands on no link of them.
  void handOffTooLong() {
    LinkHandoff running(home());
    QCOMPARE(running.listen(), LinkHandoff::Start::first);
    QSignalSpy linkSpy(&running, &LinkHandoff::linkReceived);
    QSignalSpy raiseSpy(&running, &LinkHandoff::raiseRequested);
    QSignalSpy refusedSpy(&running, &LinkHandoff::handOffRefused);
    const QString link = QStringLiteral("zevaved://skill?") + QString(LinkHandoff::maximumBytes, u'a');
    QVERIFY(LinkHandoff::tooLong({link}));
    QVERIFY(!LinkHandoff::tooLong({link.first(LinkHandoff::maximumBytes - 1)}));
    const auto result = LinkHandoff(home()).handOff({link});
    QVERIFY(!result);
    QCOMPARE(result.error(), QStringLiteral("The links are too long to hand to the running Zevaved."));
    QTRY_COMPARE(refusedSpy.count(), 1);
    QCOMPARE(refusedSpy.at(0).at(0).toString(), result.error());
    QCOMPARE(linkSpy.count(), 0);
    QCOMPARE(raiseSpy.count(), 0);
  }

  // What the running copy makes of the bytes of one connection.
  void received_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<bool>("raised");
    const QByteArray atLimit = "zevaved://skill?" + QByteArray(LinkHandoff::maximumBytes - 17, 'a') + '\n';
    QTest::newRow("non-link lines dropped") << QByteArray("https://example.com/x\n\nzevaved://skill?a\nzevaved\n")
                                            << QStringList{QStringLiteral("zevaved://skill?a")} << false;
    QTest::newRow("scheme in capitals left to the parser")
        << QByteArray("ZEVAVED://skill?a") << QStringList{QStringLiteral("ZEVAVED://skill?a")} << false;
    QTest::newRow("line that is no UTF-8 dropped") << QByteArray("zevaved://skill?\xff\n") << QStringList{} << false;
    QTest::newRow("only blank lines raise") << QByteArray("\n\n") << QStringList{} << true;
    QTest::newRow("exactly the limit") << atLimit << QStringList{QString::fromUtf8(atLimit.chopped(1))} << false;
    QTest::newRow("one byte over the limit dropped whole")
        << "zevaved://skill?b\n" + QByteArray(LinkHandoff::maximumBytes + 1 - 18, 'a') << QStringList{} << false;
  }

  void received() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, links);
    QFETCH(bool, raised);
    LinkHandoff running(home());
    QCOMPARE(running.listen(), LinkHandoff::Start::first);
    QSignalSpy linkSpy(&running, &LinkHandoff::linkReceived);
    QSignalSpy raiseSpy(&running, &LinkHandoff::raiseRequested);
    QSignalSpy refusedSpy(&running, &LinkHandoff::handOffRefused);

    QVERIFY(sendRaw(running.path(), bytes));
    QStringList got;
    for (const auto& arguments : linkSpy) got << arguments.at(0).toString();
    QCOMPARE(got, links);
    QCOMPARE(raiseSpy.count(), raised ? 1 : 0);
    // A connection dropped for its size is said to be refused.
    QCOMPARE(refusedSpy.count(), bytes.size() > LinkHandoff::maximumBytes ? 1 : 0);
  }

  // The runtime folder is checked as the host and the app's client check
  // it: a folder open to others, a link, something else or another
  // account's folder made first is named with its cause and the way out,
  // nothing is made in it or through it, and no copy listens there.
  void runtimeFolderNotPrivate() {
    const fs::path run = fs::path(root_->path().toStdString()) / "run";
    const fs::path folder = run / "zevaved";
    const fs::path elsewhere = fs::path(root_->path().toStdString()) / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
    const std::string setVariable = "set XDG_RUNTIME_DIR to a private folder of your own";
    struct Case {
      const char* name;
      std::function<void()> plant;
      std::string told;
    };
    std::vector<Case> cases = {
        {"open to others",
         [&] {
           fs::create_directory(folder);
           fs::permissions(folder, fs::perms(0755), fs::perm_options::replace);
         },
         "is open to other accounts (mode 0755); make it private (chmod 700), or " + setVariable},
        {"a link to a private folder", [&] { fs::create_directory_symlink(elsewhere, folder); },
         "is a symbolic link; remove it, or " + setVariable},
        {"a link to nothing", [&] { fs::create_directory_symlink(run / "missing", folder); },
         "is a symbolic link; remove it, or " + setVariable},
        {"a file", [&] { std::ofstream(folder) << "x"; }, "is not a folder; remove it, or " + setVariable},
    };
    if (::geteuid() == 0)
      cases.push_back({"another account's, made first",
                       [&] {
                         fs::create_directory(folder);
                         fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
                         QCOMPARE(::chown(folder.c_str(), 65534, 65534), 0);
                       },
                       "belongs to another account (uid 65534); " + setVariable});
    for (const Case& c : cases) {
      fs::remove_all(folder);
      c.plant();
      LinkHandoff handoff(home());
      const auto started = handoff.listen();
      QVERIFY2(!started, c.name);
      QCOMPARE(started.error(), QString::fromStdString("The runtime folder " + folder.string() + " " + c.told + "."));
      QVERIFY2(fs::is_empty(elsewhere), c.name);
      QVERIFY2(!QFileInfo::exists(handoff.path()), c.name);
    }
  }

  // A program of another account that answers on the hand-off's socket is
  // never handed a link, nor is its socket replaced: it is named with its
  // account and process, and the way on.
  void otherUserAnswers() {
    if (::geteuid() != 0) QSKIP("needs root to serve as another user");
    const QString path = LinkHandoff(home()).path();
    QVERIFY(ruroz::createPrivateDirectory(QFileInfo(path).path().toStdString()));
    foreign_listener::ForeignListener server(path.toStdString());
    LinkHandoff second(home());
    const auto handed = second.handOff({QStringLiteral("zevaved://skill?a")});
    const auto started = second.listen();
    const bool stillThere = QFileInfo::exists(path);
    const pid_t process = server.pid();
    server.stop();
    QVERIFY(server.listening());
    const QString told =
        path + QStringLiteral(" is answered by another account\u2019s program (uid 65534, process %1); stop that "
                              "program or remove that file.")
                   .arg(process);
    QVERIFY(!handed);
    QCOMPARE(handed.error(), told);
    QVERIFY(!started);
    QCOMPARE(started.error(), told);
    QVERIFY(stillThere);
  }

  // Root can connect as another user: a child takes another effective user
  // but keeps root's file access, so only the peer check stands in its way.
  void otherUserDropped() {
    if (::geteuid() != 0) QSKIP("needs root to connect as another user");
    LinkHandoff running(home());
    QCOMPARE(running.listen(), LinkHandoff::Start::first);
    QSignalSpy linkSpy(&running, &LinkHandoff::linkReceived);
    QSignalSpy raiseSpy(&running, &LinkHandoff::raiseRequested);
    const sockaddr_un address = addressOf(running.path());

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
      if (::seteuid(65534) != 0) ::_exit(3);
      ::setfsuid(0);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
      static constexpr char kLink[] = "zevaved://skill?a\n";
      (void)::send(fd, kLink, sizeof kLink - 1, MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      // Exits once the running copy has closed the connection.
      pollfd readable{fd, POLLIN, 0};
      char byte = 0;
      if (::poll(&readable, 1, 5000) != 1 || ::recv(fd, &byte, 1, 0) > 0) ::_exit(4);
      ::_exit(0);
    }
    int status = 0;
    const QDeadlineTimer deadline(10000);
    while (::waitpid(child, &status, WNOHANG) == 0 && !deadline.hasExpired()) {
      QCoreApplication::processEvents();
      QThread::msleep(5);
    }
    QVERIFY(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) QSKIP("this system does not let root take another user");
    QCOMPARE(WEXITSTATUS(status), 0);
    QCoreApplication::processEvents();
    QCOMPARE(linkSpy.count(), 0);
    QCOMPARE(raiseSpy.count(), 0);
  }
};

RUROZ_TEST(LinkHandoffTest)
#include "link_handoff_test.moc"

// The host lease, the listening socket and the client connection, with real
// processes and real sockets in private runtime folders.
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "test_support.h"
#include "zevaved_host/lease.h"
#include "zevaved_host/protocol.h"
#include "zevaved_host/unix_socket.h"

namespace zevaved_host {
namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using testing::mode_of;
using unix::Connection;
using unix::Listener;

constexpr uid_t kOtherUser = 65534;  // nobody

class SocketTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    profile = Profile{"work", root / "state", runtime / "zevaved"};
  }

  // Waits for a child and returns its exit status (-1 when it did not exit).
  static int wait_child(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  Profile profile;
};

// A socket bound at a path with a raw bind (no checks, no listen).
Fd raw_bound(const std::string& path) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  return fd;
}

int raw_connect(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Accepts one connection within a deadline.
std::optional<Fd> accept_within(const Listener& listener, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = listener.accept_timeout(std::chrono::milliseconds(10));
    if (!r) return std::nullopt;
    if (*r) return std::move(**r);
  }
  return std::nullopt;
}

TEST_F(SocketTest, LeaseIsExclusivePerProfile) {
  auto first = HostLease::try_acquire(profile.state_dir);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(mode_of(profile.state_dir), 0700u);
  EXPECT_EQ(fs::file_size(profile.state_dir / "host.lock"), 0u);

  auto second = HostLease::try_acquire(profile.state_dir);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto r = HostLease::try_acquire(profile.state_dir);
    ::_exit(r && !r->has_value() ? 0 : 1);
  }
  EXPECT_EQ(wait_child(child), 0);

  first->reset();  // closing the descriptor releases the lock
  auto third = HostLease::try_acquire(profile.state_dir);
  ASSERT_TRUE(third && *third);
}

TEST_F(SocketTest, LeaseNoticesItsLockFileWasReplaced) {
  auto lease = HostLease::try_acquire(profile.state_dir).value();
  ASSERT_TRUE(lease);
  EXPECT_TRUE(lease->is_current());
  fs::remove_all(profile.state_dir);
  EXPECT_FALSE(lease->is_current());
  fs::create_directories(profile.state_dir);
  testing::write_file(profile.state_dir / "host.lock", "");
  EXPECT_FALSE(lease->is_current());
}

TEST_F(SocketTest, BindMakesAPrivateFolderAndSocket) {
  auto listener = Listener::bind(profile);
  ASSERT_TRUE(listener) << listener.error().text();
  EXPECT_EQ(mode_of(profile.runtime_dir), 0700u);
  EXPECT_EQ(listener->endpoint(), profile.endpoint().value());
  struct stat st;
  ASSERT_EQ(::lstat(listener->endpoint().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Nothing pending: nothing accepted, after the given pause.
  const auto start = std::chrono::steady_clock::now();
  auto none = listener->accept_timeout(std::chrono::milliseconds(100));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

  listener->remove_endpoint();
  EXPECT_FALSE(fs::exists(fs::symlink_status(listener->endpoint())));
}

// Each refusal names the folder, its cause and the way out; another
// account's folder, link or open folder (made first where the fallback
// lies) is named as theirs, with the one way out that needs no one else.
TEST_F(SocketTest, RuntimeFolderMustBePrivate) {
  const fs::path priv = root / "private";
  fs::create_directories(priv);
  fs::permissions(priv, fs::perms::owner_all, fs::perm_options::replace);
  const std::string set_variable = "set XDG_RUNTIME_DIR to a private folder of your own";
  struct Case {
    fs::path dir;
    std::string cause;
  };
  std::vector<Case> refused;
  fs::create_directories(root / "open");
  fs::permissions(root / "open", fs::perms(0755), fs::perm_options::replace);
  refused.push_back({root / "open", "is open to other accounts (mode 0755); make it private (chmod 700), or " +
                                        set_variable});
  fs::create_directory_symlink(priv, root / "link");
  refused.push_back({root / "link", "is a symbolic link; remove it, or " + set_variable});
  std::ofstream(root / "file") << "x";
  refused.push_back({root / "file", "is not a folder; remove it, or " + set_variable});
  if (::geteuid() == 0) {
    const std::string theirs = "belongs to another account (uid " + std::to_string(kOtherUser) + "); " + set_variable;
    fs::create_directories(root / "foreign");
    fs::permissions(root / "foreign", fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_EQ(::chown((root / "foreign").c_str(), kOtherUser, kOtherUser), 0);
    refused.push_back({root / "foreign", theirs});
    fs::create_directories(root / "foreign-open");
    fs::permissions(root / "foreign-open", fs::perms::all, fs::perm_options::replace);
    ASSERT_EQ(::chown((root / "foreign-open").c_str(), kOtherUser, kOtherUser), 0);
    refused.push_back({root / "foreign-open", theirs});
    fs::create_directory_symlink(priv, root / "foreign-link");
    ASSERT_EQ(::lchown((root / "foreign-link").c_str(), kOtherUser, kOtherUser), 0);
    refused.push_back({root / "foreign-link", theirs});
  }
  for (const auto& c : refused) {
    SCOPED_TRACE(c.dir);
    const std::string text = "runtime directory is not private to this user: " + c.dir.string() + " " + c.cause;
    Profile p{"work", profile.state_dir, c.dir};
    auto bound = Listener::bind(p);
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().kind, IoKind::PermissionDenied);
    EXPECT_EQ(bound.error().text(), text);
    auto connected = Connection::connect((c.dir / "work.sock").string());
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().kind, IoKind::PermissionDenied);
    EXPECT_EQ(connected.error().text(), text);
  }
  Profile ok{"work", profile.state_dir, priv};
  EXPECT_TRUE(Listener::bind(ok));
}

TEST_F(SocketTest, SomethingElseAtTheEndpointIsNeverTakenOver) {
  ASSERT_TRUE(profile::create_private_dir(profile.runtime_dir));
  const std::string endpoint = profile.endpoint().value();

  // A regular file is refused and kept.
  testing::write_file(endpoint, "keep");
  auto refused = Listener::bind(profile);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IoKind::AlreadyExists);
  // Named, so that the user can tell what stands in the host's way.
  EXPECT_EQ(refused.error().text(), "endpoint path is not a socket: " + endpoint);
  EXPECT_EQ(testing::read_file(endpoint), "keep");
  fs::remove(endpoint);

  // A socket that answers belongs to a live process: refused, left alone.
  auto live = Listener::bind(profile);
  ASSERT_TRUE(live);
  auto second = Listener::bind(profile);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, IoKind::AddrInUse);
  EXPECT_EQ(second.error().text(), "another process answers at the endpoint");
  EXPECT_TRUE(Connection::connect(endpoint));
  live->remove_endpoint();

  // A dead host's leftover socket is replaced.
  { Fd stale = raw_bound(endpoint); }
  ASSERT_TRUE(fs::is_socket(endpoint));
  auto replaced = Listener::bind(profile);
  ASSERT_TRUE(replaced) << replaced.error().text();
  EXPECT_TRUE(Connection::connect(endpoint));
}

TEST_F(SocketTest, RemoveEndpointLeavesAReplacement) {
  auto listener = Listener::bind(profile).value();
  ASSERT_EQ(::unlink(listener.endpoint().c_str()), 0);
  Fd other = raw_bound(listener.endpoint());
  listener.remove_endpoint();
  EXPECT_TRUE(fs::is_socket(listener.endpoint()));
}

TEST_F(SocketTest, ConnectFailuresKeepTheirKinds) {
  auto missing = Connection::connect((profile.runtime_dir / "work.sock").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoKind::NotFound);

  ASSERT_TRUE(profile::create_private_dir(profile.runtime_dir));
  auto no_file = Connection::connect((profile.runtime_dir / "work.sock").string());
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error().kind, IoKind::NotFound);

  Fd stale = raw_bound((profile.runtime_dir / "stale.sock").string());
  auto refused = Connection::connect((profile.runtime_dir / "stale.sock").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IoKind::ConnectionRefused);
  EXPECT_EQ(refused.error().text(), "Connection refused (os error 111)");
}

TEST_F(SocketTest, FoldersDifferingOnlyInCaseGetTheirOwnHosts) {
  Profile lower{"work", root / "state" / "work", profile.runtime_dir};
  Profile upper{"work", root / "state" / "Work", profile.runtime_dir};
  auto a = Listener::bind(lower);
  auto b = Listener::bind(upper);
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_NE(a->endpoint(), b->endpoint());
  auto conn = Connection::connect(b->endpoint());
  ASSERT_TRUE(conn);
  EXPECT_TRUE(accept_within(*b, std::chrono::seconds(2)));
  auto none = a->accept_timeout(std::chrono::milliseconds(1));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// The host side of a connection in a forked child: handshake, then one reply.
[[noreturn]] void serve_one(const Listener& listener, const std::string& host_profile) {
  auto conn = accept_within(listener, std::chrono::seconds(10));
  if (!conn) ::_exit(10);
  auto first = read_frame(conn->get());
  if (!first) ::_exit(11);
  if (auto refusal = protocol::refusal_for_hello(*first, host_profile)) {
    ::_exit(write_frame(conn->get(), *refusal) ? 0 : 12);
  }
  protocol::Welcome w{std::nullopt, 0, ::getpid(), "/home/u", host_profile, "s", true};
  if (!write_frame(conn->get(), protocol::welcome(w))) ::_exit(13);
  auto frame = read_frame(conn->get());
  if (!frame) ::_exit(14);
  auto read = protocol::Request::from_frame(std::move(*frame));
  if (!read) ::_exit(16);
  auto request = std::move(*read);
  json::Value result = json::Value::object();
  result.add("method", request.method);
  if (!write_frame(conn->get(), protocol::reply_result(std::move(request.id), std::move(result)))) ::_exit(15);
  ::_exit(0);
}

TEST_F(SocketTest, TwoProcessesHandshakeOverTheProfileSocket) {
  auto listener = Listener::bind(profile).value();
  pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) serve_one(listener, "work");

  auto conn = Connection::connect(profile.endpoint().value());
  ASSERT_TRUE(conn) << conn.error().text();
  auto answer = handshake(conn->fd(), "cli");
  ASSERT_TRUE(answer) << answer.error().text();
  const json::Value& welcome = *answer->find("welcome");
  EXPECT_EQ(*welcome.find("profile"), json::Value("work"));
  EXPECT_EQ(*welcome.find("hostPid"), json::Value(static_cast<std::int64_t>(host)));
  EXPECT_EQ(*welcome.find("protocol"), json::Value(1));

  ASSERT_TRUE(write_frame(conn->fd(), protocol::request(json::Value("r1"), "status.snapshot", json::Value::object())));
  auto reply = read_frame(conn->fd());
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(json::write(*reply), R"({"id":"r1","result":{"method":"status.snapshot"}})");
  EXPECT_EQ(wait_child(host), 0);
}

TEST_F(SocketTest, HostRefusesAHelloForAnotherProfileAndCloses) {
  auto listener = Listener::bind(profile).value();
  pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) serve_one(listener, "work");

  auto conn = Connection::connect(profile.endpoint().value());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(write_frame(conn->fd(), protocol::hello("cli", "Work")));
  auto refusal = read_frame(conn->fd());
  ASSERT_TRUE(refusal);
  EXPECT_EQ(json::write(*refusal), R"({"error":{"code":"wrong_profile","profile":"work"}})");
  EXPECT_EQ(wait_child(host), 0);
  auto after = read_frame(conn->fd());
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, IoKind::UnexpectedEof);
}

TEST_F(SocketTest, HostClosesOnAPeerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto listener = Listener::bind(profile).value();
  pid_t peer = ::fork();
  ASSERT_GE(peer, 0);
  if (peer == 0) {
    // Another user for the peer credentials (the effective id), while file
    // access (the file-system id) stays root's so the private folder opens.
    if (::seteuid(kOtherUser) != 0) ::_exit(20);
    ::setfsuid(0);
    int fd = raw_connect(listener.endpoint());
    if (fd < 0) ::_exit(21);
    char c;
    ssize_t n = ::recv(fd, &c, 1, 0);
    ::_exit(n == 0 ? 0 : 22);  // closed without a word
  }
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = listener.accept_timeout(std::chrono::milliseconds(10));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value()) << "a peer of another user was accepted";
    int st = 0;
    if (::waitpid(peer, &st, WNOHANG) == peer) {
      status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      break;
    }
  }
  EXPECT_EQ(status, 0);
}

TEST_F(SocketTest, ClientRefusesAHostOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_TRUE(profile::create_private_dir(profile.runtime_dir));
  const std::string endpoint = profile.endpoint().value();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    Fd fd = raw_bound(endpoint);
    // The peer credentials of a listening socket are taken at listen().
    if (::seteuid(kOtherUser) != 0 || ::listen(fd.get(), 4) != 0) ::_exit(30);
    char c = 'r';
    (void)::write(ready[1], &c, 1);
    ::sleep(30);
    ::_exit(0);
  }
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  auto conn = Connection::connect(endpoint);
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().kind, IoKind::PermissionDenied);
  EXPECT_EQ(conn.error().text(), "endpoint peer is a different user");
}

}  // namespace
}  // namespace zevaved_host

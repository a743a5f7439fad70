// Round trips of `status.snapshot` over one connection to a real host,
// against a bare Unix-socket echo that moves frames of the same sizes in the
// same run: the host's framing, routing and snapshot building must cost no
// more than the socket round trip itself (ratio >= 0.5). The same holds for
// what a command pays: a new connection, the handshake and one call, against
// a bare listener that answers the same frames on a new connection.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "bench_host.h"
#include "zevaved_host/profile.h"
#include "zevaved_host/protocol.h"
#include "zevaved_host/unix_socket.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using zevaved_host::Fd;

// A persistent host in a private HOME, stopped when the bench ends.
struct Host {
  Host() {
    char tmpl[] = "/tmp/zvb-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root / "home");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::unsetenv("XDG_STATE_HOME");
    pid = bench_host::spawn_host(ZEVAVED_BINARY);
    socket = bench_host::connect_host(std::chrono::seconds(20));
  }
  ~Host() {
    socket.reset();
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
  pid_t pid = -1;
  Fd socket;
};

Host& host() {
  static Host h;
  return h;
}

const json::Value& snapshot_request() {
  static const json::Value r = zevaved_host::protocol::request(1, "status.snapshot", json::Value::object());
  return r;
}

// The size of a snapshot reply body, measured once over the host.
std::size_t reply_bytes() {
  static const std::size_t n = [] {
    zevaved_host::write_frame(host().socket.get(), snapshot_request());
    return json::write(*zevaved_host::read_frame(host().socket.get())).size();
  }();
  return n;
}

// A value as one frame: four length bytes, then the body.
std::string frame_of(const json::Value& value) {
  const std::string body = json::write(value);
  const std::size_t n = body.size();
  std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
  return out + body;
}

// The request frame, encoded once: both benchmarks send exactly these bytes
// and read the answer as a length and a body, so that the difference between
// them is what the host does with a request.
const std::string& request_frame() {
  static const std::string frame = frame_of(snapshot_request());
  return frame;
}

const std::string& hello_frame() {
  static const std::string frame = frame_of(zevaved_host::protocol::hello("cli"));
  return frame;
}

// Sends a whole frame and reads one whole frame back.
bool exchange(int fd, const std::string& frame, std::string& reply) {
  if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return false;
  unsigned char header[4];
  if (::recv(fd, header, 4, MSG_WAITALL) != 4) return false;
  const std::size_t n = (std::size_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
  reply.resize(n);
  return ::recv(fd, reply.data(), n, MSG_WAITALL) == static_cast<ssize_t>(n);
}

// One round trip: the request out, one whole frame back.
bool round_trip(int fd, std::string& reply) { return exchange(fd, request_frame(), reply); }

void BM_StatusSnapshot(benchmark::State& state) {
  const int fd = host().socket.get();
  std::string reply;
  for (auto _ : state)
    if (!round_trip(fd, reply)) state.SkipWithError("round trip failed");
  state.SetItemsProcessed(state.iterations());
}

// A frame of `bytes` filler bytes.
std::string filler_frame(std::size_t bytes) {
  std::string frame(4 + bytes, 'x');
  frame[0] = static_cast<char>(bytes >> 24);
  frame[1] = static_cast<char>(bytes >> 16);
  frame[2] = static_cast<char>(bytes >> 8);
  frame[3] = static_cast<char>(bytes);
  return frame;
}

// Reads each frame whole and answers it: the first with a frame of
// `first_bytes` (0: like the others), every other with one of `answer_bytes`.
void echo(int fd, std::size_t answer_bytes, std::size_t first_bytes = 0) {
  const std::string answer = filler_frame(answer_bytes);
  std::string first = first_bytes ? filler_frame(first_bytes) : answer;
  std::string body;
  while (true) {
    unsigned char header[4];
    if (::recv(fd, header, 4, MSG_WAITALL) != 4) return;
    const std::size_t n = (std::size_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
    body.resize(n);
    if (n > 0 && ::recv(fd, body.data(), n, MSG_WAITALL) != static_cast<ssize_t>(n)) return;
    const std::string& out = first.empty() ? answer : first;
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return;
    first.clear();
  }
}

void BM_BareSocketEcho(benchmark::State& state) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  Fd client(fds[0]), server(fds[1]);
  std::thread peer(echo, server.get(), reply_bytes(), std::size_t{0});
  std::string reply;
  for (auto _ : state)
    if (!round_trip(client.get(), reply)) state.SkipWithError("echo failed");
  state.SetItemsProcessed(state.iterations());
  client.reset();
  peer.join();
}

// The size of the host's welcome answer, measured once.
std::size_t welcome_bytes() {
  static const std::size_t n = [] {
    auto c = zevaved_host::unix::Connection::connect(*zevaved_host::Profile::for_user("default")->endpoint());
    if (!c) return std::size_t{0};
    Fd fd = c->release();
    std::string reply;
    return exchange(fd.get(), hello_frame(), reply) ? reply.size() : std::size_t{0};
  }();
  return n;
}

// What one command pays: connect (with the client's folder and peer checks),
// hello and welcome, one call, close.
bool connect_and_call(const std::string& endpoint, std::string& reply) {
  auto c = zevaved_host::unix::Connection::connect(endpoint);
  if (!c) return false;
  Fd fd = c->release();
  return exchange(fd.get(), hello_frame(), reply) && round_trip(fd.get(), reply);
}

void BM_ConnectAndCall(benchmark::State& state) {
  (void)host();
  const std::string endpoint = *zevaved_host::Profile::for_user("default")->endpoint();
  std::string reply;
  for (auto _ : state)
    if (!connect_and_call(endpoint, reply)) state.SkipWithError("connect and call failed");
  state.SetItemsProcessed(state.iterations());
}

// A bare listener in a private folder that answers the hello and the call
// with frames of the host's sizes, one connection after another.
void BM_ConnectAndEcho(benchmark::State& state) {
  const fs::path folder = host().root / "echo";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  const std::string endpoint = (folder / "echo.sock").string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  endpoint.copy(addr.sun_path, sizeof addr.sun_path - 1);
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0) {
    state.SkipWithError("echo listener failed");
    return;
  }
  const std::size_t welcome = welcome_bytes(), answer = reply_bytes();
  std::thread server([&] {
    while (true) {
      Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn.valid()) return;  // the listener was shut down
      echo(conn.get(), answer, welcome);
    }
  });
  std::string reply;
  for (auto _ : state)
    if (!connect_and_call(endpoint, reply)) state.SkipWithError("connect and echo failed");
  state.SetItemsProcessed(state.iterations());
  ::shutdown(listener.get(), SHUT_RDWR);
  server.join();
  ::unlink(endpoint.c_str());
}

BENCHMARK(BM_StatusSnapshot)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareSocketEcho)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ConnectAndCall)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ConnectAndEcho)->UseRealTime()->MinTime(2.0);

// Keeps each run's time per iteration so that the ratio can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.iterations > 0) seconds[r.benchmark_name()] = r.real_accumulated_time / r.iterations;
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  (void)reply_bytes();  // starts the host before anything is timed
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto named = [&](std::string_view prefix) {
    for (auto it = reporter.seconds.begin(); it != reporter.seconds.end(); ++it)
      if (it->first.starts_with(prefix)) return it;
    return reporter.seconds.end();
  };
  auto ours = named("BM_StatusSnapshot");
  auto bare = named("BM_BareSocketEcho");
  if (ours != reporter.seconds.end() && bare != reporter.seconds.end() && ours->second > 0) {
    std::printf("status.snapshot round trips per second: %.0f; bare echo: %.0f; ratio %.3f (target >= 0.5)\n",
                1 / ours->second, 1 / bare->second, bare->second / ours->second);
  }
  auto call = named("BM_ConnectAndCall");
  auto echoed = named("BM_ConnectAndEcho");
  if (call != reporter.seconds.end() && echoed != reporter.seconds.end() && call->second > 0) {
    std::printf("connect and call per second: %.0f; connect and echo: %.0f; ratio %.3f (target >= 0.5)\n",
                1 / call->second, 1 / echoed->second, echoed->second / call->second);
  }
  benchmark::Shutdown();
  return 0;
}

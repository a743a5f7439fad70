// Round trips of `status.snapshot` over one connection to a real host,
// against a bare Unix-socket echo that moves frames of the same sizes in the
// same run: the host's framing, routing and snapshot building must cost no
// more than the socket round trip itself (ratio >= 0.5).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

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
    char serve[] = "serve";
    char* argv[] = {const_cast<char*>(ZEVAVED_BINARY), serve, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn(&pid, ZEVAVED_BINARY, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);

    const std::string endpoint = *zevaved_host::Profile::for_user("default")->endpoint();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto c = zevaved_host::unix::Connection::connect(endpoint)) {
        socket = c->release();
        if (zevaved_host::handshake(socket.get(), "cli")) break;
        socket.reset();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!socket.valid()) std::fprintf(stderr, "no host answered\n");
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

// The request frame, encoded once: both benchmarks send exactly these bytes
// and read the answer as a length and a body, so that the difference between
// them is what the host does with a request.
const std::string& request_frame() {
  static const std::string frame = [] {
    const std::string body = json::write(snapshot_request());
    const std::size_t n = body.size();
    std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)};
    return out + body;
  }();
  return frame;
}

// One round trip: the request out, one whole frame back.
bool round_trip(int fd, std::string& reply) {
  const std::string& frame = request_frame();
  if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return false;
  unsigned char header[4];
  if (::recv(fd, header, 4, MSG_WAITALL) != 4) return false;
  const std::size_t n = (std::size_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
  reply.resize(n);
  return ::recv(fd, reply.data(), n, MSG_WAITALL) == static_cast<ssize_t>(n);
}

void BM_StatusSnapshot(benchmark::State& state) {
  const int fd = host().socket.get();
  std::string reply;
  for (auto _ : state)
    if (!round_trip(fd, reply)) state.SkipWithError("round trip failed");
  state.SetItemsProcessed(state.iterations());
}

// Reads each frame whole and answers with a frame of the reply's size.
void echo(int fd, std::size_t answer_bytes) {
  std::string answer(4 + answer_bytes, 'x');
  answer[0] = static_cast<char>(answer_bytes >> 24);
  answer[1] = static_cast<char>(answer_bytes >> 16);
  answer[2] = static_cast<char>(answer_bytes >> 8);
  answer[3] = static_cast<char>(answer_bytes);
  std::string body;
  while (true) {
    unsigned char header[4];
    if (::recv(fd, header, 4, MSG_WAITALL) != 4) return;
    const std::size_t n = (std::size_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
    body.resize(n);
    if (n > 0 && ::recv(fd, body.data(), n, MSG_WAITALL) != static_cast<ssize_t>(n)) return;
    if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) return;
  }
}

void BM_BareSocketEcho(benchmark::State& state) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  Fd client(fds[0]), server(fds[1]);
  std::thread peer(echo, server.get(), reply_bytes());
  std::string reply;
  for (auto _ : state)
    if (!round_trip(client.get(), reply)) state.SkipWithError("echo failed");
  state.SetItemsProcessed(state.iterations());
  client.reset();
  peer.join();
}

BENCHMARK(BM_StatusSnapshot)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareSocketEcho)->UseRealTime()->MinTime(2.0);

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
  benchmark::Shutdown();
  return 0;
}

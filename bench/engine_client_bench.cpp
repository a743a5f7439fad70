// `status.snapshot` calls through the app's EngineClient (pool checkout,
// request envelope, reply reading, JSON tree conversion) against the same
// frames sent raw on one handshaken connection to the same real host, in the
// same run: the client must keep at least 0.8 of the raw call rate.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ratio_reporter.h"
#include "ruroz_engine_client/engine_client.h"

namespace {

namespace fs = std::filesystem;
using ruroz::JSONValue;

// A host started by the client in a private HOME; stopped when the bench ends.
struct Host {
  Host() {
    char tmpl[] = "/tmp/rzb-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root / "home");
    fs::create_directories(root / "library");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::unsetenv("XDG_STATE_HOME");
    ruroz::EngineClient::Configuration config(*ruroz::HostProfile::forUser("default", (root / "home").string()));
    config.launcher = ruroz::HostLauncher(ZEVAVED_BINARY, {"--library-home", (root / "library").string()}, {},
                                          std::nullopt);
    config.expectedLibraryHome = (root / "library").string();
    client = std::make_unique<ruroz::EngineClient>(config);
    if (auto w = client->connect(); !w) std::fprintf(stderr, "no host: %s\n", w.error().message().c_str());
    raw = rawConnection(*config.profile.endpoint());
  }
  ~Host() {
    if (raw >= 0) ::close(raw);
    (void)client->call("service.stop", JSONValue::object());
    client.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  static std::string frame(const JSONValue& v) {
    const std::string body = *v.write();
    const std::size_t n = body.size();
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)} +
           body;
  }

  // Sends a whole frame and reads one whole frame back.
  static bool exchange(int fd, const std::string& out, std::string& reply) {
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return false;
    unsigned char header[4];
    if (::recv(fd, header, 4, MSG_WAITALL) != 4) return false;
    const std::size_t n = (std::size_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
    reply.resize(n);
    return ::recv(fd, reply.data(), n, MSG_WAITALL) == static_cast<ssize_t>(n);
  }

  static int rawConnection(const std::string& endpoint) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    endpoint.copy(addr.sun_path, sizeof addr.sun_path - 1);
    std::string welcome;
    const JSONValue hello = JSONValue::object(
        {{"hello", JSONValue::object({{"protocol", 1}, {"client", "mac-app"}, {"clientVersion", "dev"}, {"profile", "default"}})}});
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || !exchange(fd, frame(hello), welcome)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  fs::path root;
  std::unique_ptr<ruroz::EngineClient> client;
  int raw = -1;
};

Host& host() {
  static Host h;
  return h;
}

void BM_EngineClientCall(benchmark::State& state) {
  auto& client = *host().client;
  for (auto _ : state)
    if (!client.call("status.snapshot", JSONValue::object())) state.SkipWithError("call failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineClientCall)->UseRealTime();

void BM_RawFrames(benchmark::State& state) {
  const int fd = host().raw;
  const std::string request =
      Host::frame(JSONValue::object({{"id", 1}, {"method", "status.snapshot"}, {"params", JSONValue::object()}}));
  std::string reply;
  for (auto _ : state)
    if (!Host::exchange(fd, request, reply)) state.SkipWithError("round trip failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawFrames)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Calls per second through the client over raw calls per second.
  const double ratio = reporter.ratio("BM_RawFrames", "BM_EngineClientCall");
  std::printf("engine client / raw frames (calls per second): %.2f (target >= 0.8)\n", ratio);
  benchmark::Shutdown();
  return 0;
}

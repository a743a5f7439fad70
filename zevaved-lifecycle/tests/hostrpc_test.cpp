#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "support.h"
#include "zevaved_contracts/json.h"
#include "zevaved_host/protocol.h"
#include "zevaved_host/unix_socket.h"
#include "zevaved_lifecycle/hostrpc.h"
#include "zevaved_lifecycle/service.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/helpers.h"

namespace zevaved_lifecycle::hostrpc {
namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using Clock = std::chrono::steady_clock;

std::string frame(std::string_view body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + std::string(body);
}

void send_text(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string receive(int fd, std::size_t count) {
  std::string out(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::recv(fd, out.data() + got, count - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// A host stand-in on the profile's socket: it accepts one connection, reads
// the hello and then does what the script says.
struct Peer {
  testing::Scratch scratch;
  zevaved_host::Profile profile{"default", scratch.path / "state", scratch.path / "run"};

  void serve(const std::function<void(int)>& script) {
    auto listener = zevaved_host::unix::Listener::bind(profile);
    ASSERT_TRUE(listener) << listener.error().text();
    thread_ = std::thread([l = std::move(*listener), script] {
      auto accepted = l.accept_timeout(std::chrono::seconds(10));
      if (!accepted || !*accepted) return;
      const int fd = (*accepted)->get();
      if (!zevaved_host::read_frame(fd)) return;
      script(fd);
    });
  }
  ~Peer() {
    if (thread_.joinable()) thread_.join();
  }
  std::thread thread_;
};

const std::string kWelcome = frame(R"({"welcome":{"hostPid":77,"temporary":true}})");

TEST(HostProbe, AMissingStateFolderIsNoHostAndStaysMissing) {
  testing::Scratch scratch;
  const zevaved_host::Profile profile{"default", scratch.path / "absent", scratch.path / "run"};
  EXPECT_FALSE(probe(profile).answered);
  EXPECT_FALSE(request_stop(profile));
  EXPECT_FALSE(fs::exists(profile.state_dir));
}

TEST(HostProbe, ReadsTheWelcomeLeniently) {
  struct Case { std::string welcome; Probe probe; };
  const Case cases[] = {
      {R"({"welcome":{"hostPid":77,"temporary":true}})", {true, 77, true}},
      {R"({"welcome":{"hostPid":4294967297,"temporary":false}})", {true, 1, false}},
      {R"({"welcome":{"hostPid":-3,"temporary":"yes"}})", {true, {}, {}}},
      {R"({"welcome":{"hostPid":7.5}})", {true, {}, {}}},
      {R"({"welcome":{"hostPid":"77"}})", {true, {}, {}}},
      {R"({"welcome":true})", {true, {}, {}}},
      {R"({"error":{"code":"incompatible_protocol"}})", {}},
      {R"([1])", {}},
  };
  for (const auto& c : cases) {
    Peer peer;
    peer.serve([&](int fd) { send_text(fd, frame(c.welcome)); });
    EXPECT_EQ(probe(peer.profile), c.probe) << c.welcome;
  }
}

TEST(HostProbe, ASilentPeerIsNoHostAfterTheLimit) {
  // The peer stays silent, its connection open, until the probe has given up.
  std::atomic<bool> given_up{false};
  Peer peer;
  peer.serve([&](int fd) {
    zevaved_testsupport::eventually([&] { return given_up.load(); }, EXCHANGE_LIMIT + std::chrono::seconds(60));
  });
  const auto start = Clock::now();
  EXPECT_FALSE(probe(peer.profile).answered);
  const auto waited = Clock::now() - start;
  given_up = true;
  EXPECT_GE(waited, EXCHANGE_LIMIT - std::chrono::milliseconds(100));
  EXPECT_LT(waited, EXCHANGE_LIMIT + std::chrono::seconds(30));
}

TEST(HostProbe, ATricklingPeerIsCutOffAtOneLimitForTheWholeExchange) {
  // Each byte comes well within the receive limit, so only a limit on the
  // whole exchange ends the wait: the welcome for the probe, the stop reply
  // (after a prompt welcome) for the stop request.
  const std::string yes = frame(R"({"id":1,"result":{"stopping":true}})");
  struct Case { const char* name; bool stop; };
  for (const Case c : {Case{"probe", false}, Case{"stop request", true}}) {
    std::atomic<bool> given_up{false};
    Peer peer;
    peer.serve([&](int fd) {
      std::string_view trickled = kWelcome;
      if (c.stop) {
        send_text(fd, kWelcome);
        receive(fd, 48);
        trickled = yes;
      }
      for (char byte : trickled) {
        if (given_up) return;
        send_text(fd, std::string_view(&byte, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
      }
    });
    const auto start = Clock::now();
    const bool answered = c.stop ? request_stop(peer.profile) : probe(peer.profile).answered;
    const auto waited = Clock::now() - start;
    given_up = true;
    EXPECT_FALSE(answered) << c.name;
    EXPECT_LT(waited, EXCHANGE_LIMIT + std::chrono::seconds(2)) << c.name;
  }
}

TEST(StopRequest, SendsTheExactRequestAndWantsAClearYes) {
  // A clear yes padded to `size` bytes: whole, so that only the size can
  // refuse it.
  const auto padded_yes = [](std::size_t size) {
    std::string body = R"({"result":{"stopping":true}})";
    body.resize(size, ' ');
    return frame(body);
  };
  struct Case { const char* name; std::string reply; bool stopped; };
  const Case cases[] = {
      {"yes", frame(R"({"id":9,"result":{"stopping":true}})"), true},
      {"no", frame(R"({"id":1,"result":{"stopping":false}})"), false},
      {"text", frame(R"({"id":1,"result":{"stopping":"true"}})"), false},
      {"error", frame(R"({"error":{"code":"busy","message":"m"},"id":1})"), false},
      {"no result", frame(R"({"id":1})"), false},
      {"largest frame", padded_yes(1048576), true},
      {"frame over the limit", padded_yes(1048577), false},
      {"partial", frame(R"({"id":1,"result":{"stopping":true}})").substr(0, 20), false},
      {"closed", "", false},
  };
  for (const auto& c : cases) {
    Peer peer;
    std::string request;
    peer.serve([&](int fd) {
      send_text(fd, kWelcome);
      request = receive(fd, 48);
      send_text(fd, c.reply);
      ::shutdown(fd, SHUT_WR);
    });
    EXPECT_EQ(request_stop(peer.profile), c.stopped) << c.name;
    peer.thread_.join();
    EXPECT_EQ(request, std::string("\0\0\0\x2c", 4) + R"({"id":1,"method":"service.stop","params":{}})") << c.name;
  }
}

TEST(HostProbe, AnswersForARealHostAndStopsIt) {
  testing::Scratch scratch;
  const fs::path home = scratch.path / "home";
  fs::create_directories(home);
  testing::EnvScope env{{"HOME", home.native()},
                        {"XDG_STATE_HOME", std::nullopt},
                        {"XDG_RUNTIME_DIR", (scratch.path / "run").native()}};
  runner::SystemRunner runner;
  auto pid = runner.spawn_detached(ZEVAVED_BINARY, {"serve", "--temporary"});
  ASSERT_TRUE(pid);
  const zevaved_host::Profile profile{"default", home / ".local/state/zevaved/default", scratch.path / "run/zevaved"};
  Probe answer;
  zevaved_testsupport::eventually([&] { return (answer = probe(profile)).answered; }, std::chrono::seconds(60));
  EXPECT_EQ(answer, (Probe{true, *pid, true}));
  EXPECT_TRUE(service::host_running(profile.state_dir));
  EXPECT_TRUE(request_stop(profile));
  EXPECT_TRUE(service::wait_released(std::chrono::seconds(10), profile.state_dir));
  EXPECT_FALSE(probe(profile).answered);
  ::kill(static_cast<pid_t>(*pid), SIGKILL);  // in case it did not stop
}

}  // namespace
}  // namespace zevaved_lifecycle::hostrpc

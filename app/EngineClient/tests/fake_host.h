#pragma once
// A scripted, recording fake host on socket pairs, only for what a real host
// cannot show (oversized and broken frames, lost replies, refusals). Each new
// connection runs the script on its own thread; the client end is handed out
// through the configuration's connector.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <list>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ruroz_engine_client/engine_client.h"

namespace fake_host {

using ruroz::JSONValue;

inline bool writeRaw(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

inline std::string header(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

inline bool writeFrame(int fd, const JSONValue& v) {
  auto text = v.write();
  return text && writeRaw(fd, header(static_cast<std::uint32_t>(text->size())) + *text);
}

inline std::optional<JSONValue> readFrame(int fd) {
  auto readN = [&](std::size_t n) -> std::optional<std::string> {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
      if (r <= 0) return std::nullopt;
      got += static_cast<std::size_t>(r);
    }
    return out;
  };
  auto h = readN(4);
  if (!h) return std::nullopt;
  std::uint32_t n = 0;
  for (unsigned char b : *h) n = (n << 8) | b;
  auto body = readN(n);
  if (!body) return std::nullopt;
  auto v = JSONValue::parse(*body);
  if (!v) return std::nullopt;
  return *v;
}

inline JSONValue welcomeFor(std::string_view session = "s1", std::set<std::string> caps = {"events"}) {
  JSONValue::Array capabilities;
  for (const auto& c : caps) capabilities.push_back(c);
  return JSONValue::object({{"welcome", JSONValue::object({{"protocol", 1},
                                                            {"session", session},
                                                            {"profile", "default"},
                                                            {"hostPid", 4242},
                                                            {"capabilities", capabilities}})}});
}

class FakeHost {
 public:
  // The script gets the host end and the connection's number (from 1).
  using Script = std::function<void(int fd, int connection)>;
  explicit FakeHost(Script script) : script_(std::move(script)) {}
  ~FakeHost() {
    std::list<std::jthread> threads;
    {
      std::lock_guard guard(lock_);
      for (int fd : hostEnds_) ::shutdown(fd, SHUT_RDWR);
      threads = std::move(threads_);
    }
    // Joined without the lock: a script woken by the shutdown may still
    // record the frame it was reading.
    threads.clear();
    for (int fd : hostEnds_) ::close(fd);
  }

  std::function<ruroz::EngineResult<std::shared_ptr<ruroz::HostSocket>>()> connector() {
    return [this]() -> ruroz::EngineResult<std::shared_ptr<ruroz::HostSocket>> {
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return std::unexpected(ruroz::EngineError::posix("socketpair", errno));
      const int n = ++connections;
      std::lock_guard guard(lock_);
      hostEnds_.push_back(fds[0]);
      threads_.emplace_back([this, fd = fds[0], n] { script_(fd, n); });
      return std::make_shared<ruroz::HostSocket>(fds[1]);
    };
  }

  // Shuts every host end down: the client sees its connections closed.
  void shutdownAll() {
    std::lock_guard guard(lock_);
    for (int fd : hostEnds_) ::shutdown(fd, SHUT_RDWR);
  }

  void record(const JSONValue& frame) {
    std::lock_guard guard(lock_);
    frames_.push_back(frame);
  }
  std::vector<JSONValue> frames() {
    std::lock_guard guard(lock_);
    return frames_;
  }

  std::atomic<int> connections{0};

 private:
  Script script_;
  std::mutex lock_;
  std::vector<int> hostEnds_;
  std::list<std::jthread> threads_;
  std::vector<JSONValue> frames_;
};

// Reads the hello (recorded) and answers with a welcome; false when the
// client went away.
inline bool welcome(FakeHost& host, int fd, std::string_view session = "s1",
                    std::set<std::string> caps = {"events"}) {
  auto hello = readFrame(fd);
  if (!hello) return false;
  host.record(*hello);
  return writeFrame(fd, welcomeFor(session, std::move(caps)));
}

inline ruroz::EngineClient::Configuration configuration(FakeHost& host, double requestTimeout = 5) {
  ruroz::EngineClient::Configuration c{ruroz::HostProfile{"default", "/nonexistent", "/nonexistent"}};
  c.requestTimeout = requestTimeout;
  c.connector = host.connector();
  return c;
}

}  // namespace fake_host

#pragma once
// Counts the requests a client sends to a real host: each connection the
// client opens is relayed, frame by frame and both ways, to the host's
// endpoint, and the method and params of every request are recorded on the
// way. A test can also act on each request before the host sees it.
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ruroz_engine_client/engine_client.h"
#include "ruroz_engine_client/host_socket.h"

namespace counting_relay {

class CountingRelay {
 public:
  explicit CountingRelay(std::string endpoint) : endpoint_(std::move(endpoint)) {}
  ~CountingRelay() {
    std::list<std::jthread> threads;
    {
      std::lock_guard guard(lock_);
      for (auto& s : sockets_) s->interrupt();
      threads.swap(threads_);
    }
    threads.clear();  // joined without the lock the relays record under
  }

  std::function<ruroz::EngineResult<std::shared_ptr<ruroz::HostSocket>>()> connector() {
    return [this]() -> ruroz::EngineResult<std::shared_ptr<ruroz::HostSocket>> {
      auto host = ruroz::HostSocket::connect(endpoint_);
      if (!host) return std::unexpected(host.error());
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return std::unexpected(ruroz::EngineError::posix("socketpair", errno));
      auto near = std::make_shared<ruroz::HostSocket>(fds[0]);
      std::lock_guard guard(lock_);
      sockets_.push_back(near);
      sockets_.push_back(*host);
      pumps_ += 2;
      // One pump per direction: the host also sends frames nobody asked for
      // (events after a subscription), which must pass as they come.
      threads_.emplace_back([this, near, far = *host] {
        while (auto request = near->read()) {
          if (auto method = (*request)["method"].string()) record(*method, (*request)["params"]);
          if (!far->write(*request)) break;
        }
        near->interrupt();
        far->interrupt();
        ended();
      });
      threads_.emplace_back([this, near, far = *host] {
        while (auto frame = far->read())
          if (!near->write(*frame)) break;
        near->interrupt();
        far->interrupt();
        ended();
      });
      return std::make_shared<ruroz::HostSocket>(fds[1]);
    };
  }

  // Waits until every relayed connection has ended, as each does once its
  // host is gone; false if one still runs after `limit`. Until then the
  // client can find its side of one open.
  bool waitUntilEveryConnectionEnded(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    return pumpsEnded_.wait_for(guard, limit, [this] { return pumps_ == 0; });
  }

  std::vector<std::string> methods() {
    std::lock_guard guard(lock_);
    return methods_;
  }
  // The requests as (method, params), in the order they were sent.
  std::vector<std::pair<std::string, ruroz::JSONValue>> requests() {
    std::lock_guard guard(lock_);
    return requests_;
  }
  void clear() {
    std::lock_guard guard(lock_);
    methods_.clear();
    requests_.clear();
  }
  // Runs on the relay's thread for each request before it is passed on, so
  // the host answers only after it returns.
  void setBeforeRequest(std::function<void(const std::string& method)> hook) {
    std::lock_guard guard(lock_);
    before_ = std::move(hook);
  }

 private:
  void ended() {
    std::lock_guard guard(lock_);
    --pumps_;
    pumpsEnded_.notify_all();
  }

  void record(const std::string& method, const ruroz::JSONValue& params) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard guard(lock_);
      methods_.push_back(method);
      requests_.emplace_back(method, params);
      hook = before_;
    }
    if (hook) hook(method);
  }

  std::string endpoint_;
  std::mutex lock_;
  std::vector<std::string> methods_;
  std::vector<std::pair<std::string, ruroz::JSONValue>> requests_;
  std::function<void(const std::string&)> before_;
  std::vector<std::shared_ptr<ruroz::HostSocket>> sockets_;
  std::list<std::jthread> threads_;
  int pumps_ = 0;
  std::condition_variable pumpsEnded_;
};

}  // namespace counting_relay

#include "zevaved_contracts/spread.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace zevaved_contracts {
namespace {

// Threads kept for the whole process, so that a spread does not start (and
// map stacks for) threads of its own each time: starting a thread takes the
// process's memory map lock, which waits behind every other thread's page
// faults. A job is handed to idle helpers; those that take it before the
// caller is done run its loop too, and the caller takes back the helpers no
// one took. The caller does the work itself when no helper is free, so a
// spread never waits for a thread to come free, and a spread within a spread
// cannot deadlock.
class Helpers {
 public:
  void run(std::size_t wanted, void (*loop)(void*), void* context) {
    Job job{loop, context, wanted};
    std::size_t wake = 0;
    std::size_t start = 0;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(&job);
      pending_ += wanted;
      wake = std::min(idle_, wanted);
      const std::size_t coming = idle_ + starting_;
      if (pending_ > coming) start = std::min(pending_ - coming, kMaxThreads - std::min(kMaxThreads, threads_));
      starting_ += start;
      threads_ += start;
    }
    for (std::size_t i = 0; i < wake; ++i) work_.notify_one();
    for (std::size_t i = 0; i < start; ++i) {
      try {
        std::thread([this] { help(); }).detach();
      } catch (const std::system_error&) {
        std::lock_guard lock(mutex_);
        starting_ -= start - i;
        threads_ -= start - i;
        break;
      }
    }
    loop(context);
    std::unique_lock lock(mutex_);
    if (const auto queued = std::find(jobs_.begin(), jobs_.end(), &job); queued != jobs_.end()) {
      pending_ -= job.wanted;
      jobs_.erase(queued);
    }
    done_.wait(lock, [&] { return job.active == 0; });
  }

  std::size_t threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  struct Job {
    void (*loop)(void*);
    void* context;
    std::size_t wanted;  // helpers it may still take
    std::size_t active = 0;
  };

  void help() {
    std::unique_lock lock(mutex_);
    --starting_;
    while (true) {
      ++idle_;
      work_.wait(lock, [&] { return !jobs_.empty(); });
      --idle_;
      Job* job = jobs_.front();
      --pending_;
      if (--job->wanted == 0) jobs_.pop_front();
      ++job->active;
      lock.unlock();
      job->loop(job->context);
      lock.lock();
      if (--job->active == 0) done_.notify_all();
    }
  }

  // Enough for every machine's cores several times over, should spreads run
  // within spreads or on many callers at once; past it, callers work alone.
  static constexpr std::size_t kMaxThreads = 256;

  std::mutex mutex_;
  std::condition_variable work_;  // idle helpers wait here
  std::condition_variable done_;  // callers wait here for their helpers
  std::deque<Job*> jobs_;         // jobs that may still take helpers
  std::size_t pending_ = 0;       // the helpers those jobs may take
  std::size_t idle_ = 0;
  std::size_t starting_ = 0;
  std::size_t threads_ = 0;
};

// The pool of this process. Never destroyed: its threads wait on it until
// the process ends. A child made by fork has none of those threads, only a
// copy of the pool taken at any moment of their work (its lock held, a helper
// half woken), so the child starts a pool of its own; the copy is left alone.
std::atomic<Helpers*> current{nullptr};

void start_anew_in_child() { current.store(new Helpers, std::memory_order_release); }

Helpers& helpers() {
  static const bool started = [] {
    current.store(new Helpers, std::memory_order_release);
    ::pthread_atfork(nullptr, nullptr, &start_anew_in_child);
    return true;
  }();
  (void)started;
  return *current.load(std::memory_order_acquire);
}

}  // namespace

namespace detail {

void run_with_helpers(std::size_t wanted, void (*loop)(void*), void* context) {
  if (wanted == 0) {
    loop(context);
    return;
  }
  helpers().run(wanted, loop, context);
}

}  // namespace detail

std::size_t kept_helper_threads() { return helpers().threads(); }

}  // namespace zevaved_contracts

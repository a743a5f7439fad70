#pragma once
// Work on many independent items spread over a few threads.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <type_traits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace zevaved_contracts {

namespace detail {
// Runs `loop(context)` on the calling thread and on up to `wanted` kept
// helper threads that are free for it, and returns when every one of those
// calls has returned.
void run_with_helpers(std::size_t wanted, void (*loop)(void*), void* context);
}  // namespace detail

// The helper threads kept so far for spreads (they are started as spreads
// need them and kept for the process's life).
std::size_t kept_helper_threads();

// Calls `work(i)` once for every i in [0, count), on the calling thread and
// up to `threads` - 1 helpers, and returns when every call has returned. Each
// thread takes the next index as it finishes one, so items of unequal cost
// even out. The helpers are kept threads; when none is free (or none can be
// started), the calling thread does it all. `work` must not throw.
template <class Work>
void spread(std::size_t count, std::size_t threads, Work&& work) {
  struct Loop {
    std::atomic<std::size_t> next{0};
    std::size_t count;
    Work& work;
    static void run(void* context) {
      auto& self = *static_cast<Loop*>(context);
      for (std::size_t i = self.next.fetch_add(1); i < self.count; i = self.next.fetch_add(1)) self.work(i);
    }
  } loop{{}, count, work};
  const std::size_t wanted = std::min(threads, count);
  detail::run_with_helpers(wanted > 1 ? wanted - 1 : 0, &Loop::run, &loop);
}

// The machine's hardware threads, asked once: the system answers by reading
// files, which is not free when asked for every batch of work.
inline std::size_t hardware_threads() {
  static const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  return threads;
}

// Threads worth starting for CPU-bound work: the machine's, at most `cap`.
inline std::size_t spread_threads(std::size_t cap) { return std::clamp<std::size_t>(hardware_threads(), 1, cap); }

// How many parts of `part` consecutive items (at least one each) [0, count)
// makes.
inline std::size_t parts_of(std::size_t count, std::size_t part) {
  part = std::max<std::size_t>(part, 1);
  return (count + part - 1) / part;
}

// Calls `work(p, begin, end)` once for every part p of `part` consecutive
// items of [0, count) (at least one each), spread as `spread` spreads items:
// one index handed out per item would be fought over by the threads when
// the items are small.
template <class Work>
void spread_parts(std::size_t count, std::size_t part, std::size_t threads, Work&& work) {
  part = std::max<std::size_t>(part, 1);
  spread(parts_of(count, part), threads, [&](std::size_t p) { work(p, p * part, std::min(count, (p + 1) * part)); });
}

// What `keep(part, i)` gives for each i in [0, count) that it keeps (it gives
// a null value for the others), in the order of i. The items are taken in
// parts of `part` consecutive ones, spread over up to `threads` threads;
// `keep` learns the part, so that it can count per part without locking.
template <class Keep>
auto kept_in_order(std::size_t count, std::size_t part, std::size_t threads, Keep&& keep) {
  using T = std::decay_t<std::invoke_result_t<Keep&, std::size_t, std::size_t>>;
  const std::size_t parts = std::max<std::size_t>(1, parts_of(count, part));
  std::vector<std::vector<T>> found(parts);
  spread_parts(count, part, threads, [&](std::size_t p, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      if (T value = keep(p, i)) found[p].push_back(std::move(value));
  });
  if (parts == 1) return std::move(found.front());
  std::size_t total = 0;
  for (const auto& some : found) total += some.size();
  std::vector<T> out;
  out.reserve(total);
  for (auto& some : found) std::move(some.begin(), some.end(), std::back_inserter(out));
  return out;
}

// Items handed in one at a time, as the caller finds them, are worked on by
// up to `threads` helpers started once for the whole run, while the caller
// goes on finding more; the results come back in the order the items were
// handed in. Helpers start only once more than `alone` results wait and
// every helper is busy, so a little work starts no thread at all: the caller
// does what is queued itself while it waits for a result, which is also how
// the work gets done when no helper can be started. An item is destroyed
// before its result is given back, so what it holds (a descriptor) is free
// by then. `work` must not throw.
template <class Item, class Out>
class OrderedSpread {
 public:
  OrderedSpread(std::size_t threads, std::size_t alone, std::function<Out(Item&)> work)
      : threads_(threads), alone_(alone), work_(std::move(work)) {}
  OrderedSpread(const OrderedSpread&) = delete;
  OrderedSpread& operator=(const OrderedSpread&) = delete;

  // Items not yet started are dropped; those running are waited for.
  ~OrderedSpread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    wake_.notify_all();
    for (auto& helper : helpers_) helper.join();
  }

  void push(Item item) {
    std::unique_lock lock(mutex_);
    queue_.push_back(Queued{handed_++, std::move(item)});
    results_.emplace_back();
    if (results_.size() > alone_ && queue_.size() > idle_ && helpers_.size() < threads_) {
      try {
        helpers_.emplace_back([this] { help(); });
      } catch (const std::system_error&) {
        // The caller does the work as it takes the results.
      }
    }
    lock.unlock();
    wake_.notify_one();
  }

  // Items handed in whose results were not taken yet.
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return results_.size();
  }

  // The result of the oldest item not taken yet (there must be one), once it
  // is there.
  Out take() {
    std::unique_lock lock(mutex_);
    while (!results_.front()) {
      if (!queue_.empty()) {
        run_one(lock);
      } else {
        done_.wait(lock);
      }
    }
    return pop_front();
  }

  // That result when it is already there.
  std::optional<Out> try_take() {
    std::lock_guard lock(mutex_);
    if (results_.empty() || !results_.front()) return std::nullopt;
    return pop_front();
  }

 private:
  struct Queued {
    std::uint64_t index = 0;
    Item item;
  };

  Out pop_front() {
    Out out = std::move(*results_.front());
    results_.pop_front();
    ++taken_;
    return out;
  }

  // Runs the oldest queued item with the lock released; the lock is held on
  // entry and on return.
  void run_one(std::unique_lock<std::mutex>& lock) {
    std::optional<Queued> queued(std::move(queue_.front()));
    queue_.pop_front();
    lock.unlock();
    std::optional<Out> out(work_(queued->item));
    const std::uint64_t index = queued->index;
    queued.reset();
    lock.lock();
    results_[static_cast<std::size_t>(index - taken_)] = std::move(out);
    done_.notify_one();
  }

  void help() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_) return;
      run_one(lock);
    }
  }

  const std::size_t threads_;
  const std::size_t alone_;
  const std::function<Out(Item&)> work_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // helpers wait here for items
  std::condition_variable done_;  // the caller waits here for a result
  std::deque<Queued> queue_;      // handed in, not started
  std::deque<std::optional<Out>> results_;  // from the oldest not taken on
  std::uint64_t handed_ = 0;
  std::uint64_t taken_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> helpers_;  // touched by the caller's thread only
};

}  // namespace zevaved_contracts

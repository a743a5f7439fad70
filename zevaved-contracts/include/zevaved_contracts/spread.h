#pragma once
// Work on many independent items spread over a few threads.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace zevaved_contracts {

// Calls `work(i)` once for every i in [0, count), on the calling thread and
// up to `threads` - 1 helpers, and returns when every call has returned. Each
// thread takes the next index as it finishes one, so items of unequal cost
// even out. When no helper can be started, the calling thread does it all.
// `work` must not throw.
template <class Work>
void spread(std::size_t count, std::size_t threads, Work&& work) {
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
  };
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < std::min(threads, count); ++t) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;
    }
  }
  run();
}

// Threads worth starting for CPU-bound work: the machine's, at most `cap`.
inline std::size_t spread_threads(std::size_t cap) {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, cap);
}

}  // namespace zevaved_contracts

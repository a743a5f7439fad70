#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "zevaved_contracts/spread.h"

namespace zevaved_contracts {
namespace {

TEST(OrderedSpread, ResultsComeBackInTheOrderHandedInWhoeverDoesTheWork) {
  struct Case {
    const char* name;
    std::size_t threads;
    std::size_t alone;
    bool caller_only;  // no helper may run an item
  };
  const Case cases[] = {
      {"helpers from the first item", 4, 0, false},
      {"helpers after a few items", 4, 8, false},
      {"no helpers allowed", 0, 0, true},
      {"too little work for a helper", 4, 1000, true},
  };
  for (const auto& c : cases) {
    const auto caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    OrderedSpread<int, int> pool(c.threads, c.alone, [&](int& item) {
      if (std::this_thread::get_id() != caller) ++elsewhere;
      // Later items finish first, so order has to be restored.
      std::this_thread::sleep_for(std::chrono::microseconds((100 - item % 100) * 10));
      return item * 2;
    });
    std::vector<int> out;
    for (int i = 0; i < 200; ++i) {
      pool.push(i);
      while (auto ready = pool.try_take()) out.push_back(*ready);
    }
    while (pool.waiting() > 0) out.push_back(pool.take());
    std::vector<int> expected;
    for (int i = 0; i < 200; ++i) expected.push_back(i * 2);
    EXPECT_EQ(out, expected) << c.name;
    if (c.caller_only) {
      EXPECT_EQ(elsewhere.load(), 0) << c.name;
    }
  }
}

TEST(KeptInOrder, KeepsWhatEachPartKeepsInTheItemsOrder) {
  struct Case {
    const char* name;
    std::size_t count;
    std::size_t part;
    std::size_t threads;
  };
  const Case cases[] = {
      {"nothing", 0, 8, 4},
      {"one part", 5, 8, 4},
      {"parts of uneven cost on threads", 1'000, 7, 4},
      {"a last part cut short", 1'001, 100, 3},
      {"a part of no size counts as one item", 10, 0, 2},
      {"one thread", 300, 16, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> counted((c.count + std::max<std::size_t>(c.part, 1)) / std::max<std::size_t>(c.part, 1));
    const auto kept = kept_in_order(c.count, c.part, c.threads, [&](std::size_t part, std::size_t i) {
      ++counted[part];
      // Later items cost less, so parts finish out of order.
      if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(c.count - i));
      return i % 3 == 1 ? std::make_unique<std::size_t>(i) : nullptr;
    });
    std::vector<std::size_t> values;
    for (const auto& value : kept) values.push_back(*value);
    std::vector<std::size_t> expected;
    for (std::size_t i = 1; i < c.count; i += 3) expected.push_back(i);
    EXPECT_EQ(values, expected) << c.name;
    std::size_t total = 0;
    for (std::size_t k = 0; k < counted.size(); ++k) {
      const std::size_t part = std::max<std::size_t>(c.part, 1);
      EXPECT_EQ(counted[k], std::min(part, c.count - std::min(c.count, k * part))) << c.name << " part " << k;
      total += counted[k];
    }
    EXPECT_EQ(total, c.count) << c.name;
  }
}

TEST(Spread, KeptHelpersShareTheWorkOfSpreadsOnManyCallersAndWithinSpreads) {
  // Items slow enough that helpers join in.
  const auto slow = [] { std::this_thread::sleep_for(std::chrono::microseconds(500)); };
  std::mutex mutex;
  std::set<std::thread::id> workers;
  std::vector<std::atomic<int>> done(200);
  spread(done.size(), 4, [&](std::size_t i) {
    slow();
    ++done[i];
    std::lock_guard lock(mutex);
    workers.insert(std::this_thread::get_id());
  });
  for (const auto& d : done) EXPECT_EQ(d.load(), 1);
  EXPECT_GT(workers.size(), 1u);

  // Spreads on several callers at once, each spreading within its items:
  // every item is done once, and a spread within a spread never waits for a
  // helper that is busy with the outer one.
  const std::size_t kept = kept_helper_threads();
  constexpr std::size_t kCallers = 3, kOuter = 8, kInner = 16;
  std::vector<std::atomic<int>> inner(kCallers * kOuter * kInner);
  std::vector<std::thread> callers;
  for (std::size_t c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      spread(kOuter, 4, [&](std::size_t o) {
        spread(kInner, 4, [&](std::size_t i) {
          slow();
          ++inner[(c * kOuter + o) * kInner + i];
        });
      });
    });
  for (auto& caller : callers) caller.join();
  for (const auto& d : inner) EXPECT_EQ(d.load(), 1);

  // Once enough helpers are kept, later spreads start no thread.
  const std::size_t after = kept_helper_threads();
  EXPECT_GE(after, kept);
  for (int round = 0; round < 50; ++round) spread(64, 4, [&](std::size_t) { slow(); });
  EXPECT_EQ(kept_helper_threads(), after);
}

TEST(Spread, AChildMadeByForkSpreadsWithHelpersOfItsOwn) {
  // A child made by fork has none of its parent's helper threads, only a
  // copy of their pool, taken at any moment of its work: a helper may hold
  // the pool's lock or be half woken. (The crash tests kill a forked child
  // mid-change, and a change writes its files with a spread.)
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop) spread(16, 4, [](std::size_t) { std::this_thread::sleep_for(std::chrono::microseconds(20)); });
  });
  int hung = 0, wrong = 0;
  for (int child = 0; child < 40; ++child) {
    std::this_thread::sleep_for(std::chrono::microseconds(300 + 37 * child));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(3);  // a spread that waits on a parent's thread never returns
      std::vector<std::atomic<int>> done(32);
      for (int round = 0; round < 20; ++round)
        spread(done.size(), 4, [&](std::size_t i) {
          std::this_thread::sleep_for(std::chrono::microseconds(20));
          ++done[i];
        });
      for (const auto& d : done)
        if (d.load() != 20) _exit(1);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (!WIFEXITED(status)) ++hung;
    else if (WEXITSTATUS(status) != 0) ++wrong;
  }
  stop = true;
  busy.join();
  EXPECT_EQ(hung, 0) << "children that hung in a spread";
  EXPECT_EQ(wrong, 0) << "children whose spread left items undone";
}

TEST(OrderedSpread, AnItemIsGoneBeforeItsResultAndUnstartedItemsAreDropped) {
  auto held = std::make_shared<int>(7);
  {
    OrderedSpread<std::shared_ptr<int>, int> pool(2, 0, [](std::shared_ptr<int>& item) { return *item; });
    for (int i = 0; i < 50; ++i) pool.push(held);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(pool.take(), 7);
    // Every item was destroyed before its result was given back.
    EXPECT_EQ(held.use_count(), 1);
  }
  std::atomic<int> runs{0};
  {
    OrderedSpread<int, int> pool(0, 0, [&](int& item) { return ++runs + item; });
    for (int i = 0; i < 10; ++i) pool.push(i);
  }
  EXPECT_EQ(runs.load(), 0);
}

}  // namespace
}  // namespace zevaved_contracts

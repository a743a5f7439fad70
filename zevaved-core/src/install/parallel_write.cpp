#include "parallel_write.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "crash_point.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::install::detail {

namespace {

// Enough flushes in flight for the journal to batch them, few enough not to
// matter on a small machine.
constexpr std::size_t kWriters = 8;

}  // namespace

std::expected<void, Error> write_files(const zevaved_platform::Root& root, std::span<const FileWrite> files) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex failure_mutex;
  std::optional<std::pair<std::size_t, Error>> failure;

  auto work = [&] {
    for (;;) {
      if (stop.load()) return;
      const std::size_t i = next.fetch_add(1);
      if (i >= files.size()) return;
      const FileWrite& file = files[i];
      if (auto written = root.write_file(file.path, file.contents, file.executable); !written) {
        std::lock_guard lock(failure_mutex);
        if (!failure || i < failure->first) failure.emplace(i, Error(written.error()));
        stop.store(true);
        return;
      }
      crash_point("stage-file");
    }
  };

  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min(kWriters, files.size()) > 0 ? std::min(kWriters, files.size()) - 1 : 0;
  for (std::size_t t = 0; t < wanted; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running finish the list
    }
  }
  work();
  for (auto& helper : helpers) helper.join();
  if (failure) return std::unexpected(std::move(failure->second));
  return {};
}

}  // namespace zevaved_core::install::detail

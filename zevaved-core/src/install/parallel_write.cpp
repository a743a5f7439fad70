#include "parallel_write.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "install_detail.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/try.h"
#include "zevaved_platform/fault.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::install::detail {

namespace {

// Enough flushes in flight for the journal to batch them, few enough not to
// matter on a small machine.
constexpr std::size_t kWriters = 8;

}  // namespace

bool plain_relative(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment.empty() || segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos)
      return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::expected<std::set<std::string>, Error> write_bundle(const zevaved_platform::Root& root, std::string_view folder,
                                                         const zevaved_contracts::Bundle& bundle) {
  const auto& entries = bundle.manifest().entries();
  for (const auto& entry : entries)
    if (!plain_relative(entry.path))
      return std::unexpected(Error::invalid_input(zevaved_platform::display_path(entry.path) + std::string(kBundlePathRefused)));
  std::set<std::string> created;
  std::vector<FileWrite> writes;
  writes.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& path = entries[i].path;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      std::string prefix = path.substr(0, slash);
      if (created.contains(prefix)) continue;
      ZV_TRY(root.create_dir(join(folder, prefix)));
      created.insert(std::move(prefix));
    }
    writes.push_back({join(folder, path), bundle.contents()[i], entries[i].executable});
  }
  ZV_TRY(write_files(root, writes));
  return created;
}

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
      zevaved_platform::fault::crash_point("stage-file");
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

#include "bundle_write.h"

#include "install_detail.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/try.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::install::detail {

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
                                                         const zevaved_contracts::Bundle& bundle,
                                                         std::vector<zevaved_platform::NodeId>* identities,
                                                         const std::function<void()>& while_flushing) {
  const auto& entries = bundle.manifest().entries();
  for (const auto& entry : entries)
    if (!plain_relative(entry.path))
      return std::unexpected(Error::invalid_input(zevaved_platform::display_path(entry.path) + std::string(kBundlePathRefused)));
  std::set<std::string> created;
  std::vector<zevaved_platform::NewFile> files;
  files.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& path = entries[i].path;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      std::string prefix = path.substr(0, slash);
      if (created.contains(prefix)) continue;
      ZV_TRY(root.create_dir(join(folder, prefix)));
      created.insert(std::move(prefix));
    }
    files.push_back({path, bundle.contents()[i], entries[i].executable});
  }
  ZV_TRY(write_files(root, folder, files, identities, while_flushing));
  return created;
}

std::expected<void, Error> write_files(const zevaved_platform::Root& root, std::string_view folder,
                                       std::span<const zevaved_platform::NewFile> files,
                                       std::vector<zevaved_platform::NodeId>* identities,
                                       const std::function<void()>& while_flushing) {
  auto written = root.write_files(
      folder, files, [] { zevaved_platform::fault::crash_point("stage-file"); }, identities, while_flushing);
  if (!written) return std::unexpected(Error(written.error()));
  return {};
}

}  // namespace zevaved_core::install::detail

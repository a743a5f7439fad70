#include <numeric>

#include "zevaved_cli/commands.h"
#include "render.h"
#include "zevaved_platform/root.h"

namespace zevaved_cli {

namespace json = zevaved_contracts::json;

zevaved_core::Error bundle_read_error(zevaved_platform::Error error) {
  return zevaved_core::Error::from_input(error);
}

// `validate <bundle-dir>`: reads the folder as a bundle and reports its hash.
CommandResult validate_command(const Options& options) {
  auto report = zevaved_platform::read_bundle_dir_reporting(options.words.at(1));
  if (!report) return std::unexpected(bundle_read_error(std::move(report).error()));

  const auto& manifest = report->bundle.manifest();
  const auto& entries = manifest.entries();
  const std::uint64_t bytes = std::accumulate(entries.begin(), entries.end(), std::uint64_t{0},
                                              [](std::uint64_t sum, const auto& e) { return sum + e.size; });
  const std::string hash = report->bundle.hash();

  std::string text = "valid zevaved.bundle.v1: " + std::to_string(entries.size()) + " files, " +
                     std::to_string(bytes) + " bytes\nbundle hash " + hash + "\n";
  auto ignored = json::Value::array();
  if (!report->ignored.empty()) {
    text += "not part of the bundle: ";
    for (std::size_t i = 0; i < report->ignored.size(); ++i) text += (i ? ", " : "") + render::shown(report->ignored[i]);
    text += "\n";
  }
  for (const auto& entry : report->ignored) ignored.push(entry);

  auto out = json::Value::object();
  out.add("bundleHash", hash)
      .add("bytes", bytes)
      .add("canonical", zevaved_platform::display_path(manifest.canonical_bytes()))
      .add("files", static_cast<std::uint64_t>(entries.size()))
      .add("ignored", std::move(ignored));
  return Output{std::move(text), std::move(out)};
}

}  // namespace zevaved_cli

#include <cstdio>

#include "zevaved_cli/commands.h"
#include "render.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/engine.h"
#include "zevaved_platform/error.h"
#include "zevaved_platform/memory.h"

// The local commands that work on an engine state directory (--state).
namespace zevaved_cli {

namespace {

namespace json = zevaved_contracts::json;
using render::optional_text;
using render::padded;
using render::path_text;
using render::shown;

constexpr std::string_view kStateRequired = "--state <dir> is required in this preview (no default profile)";
constexpr std::string_view kIntoDirRequired = "--into <dir> is required";
constexpr std::string_view kNothingToRecover = "Nothing to recover.\n";
constexpr std::string_view kNoDetail = "recovery required";

}  // namespace

std::expected<zevaved_core::Engine, zevaved_core::Error> open_engine(const Options& options) {
  if (!options.state) return std::unexpected(zevaved_core::Error::invalid_input(std::string(kStateRequired)));
  // A local engine command may carry whole bundles through memory.
  zevaved_platform::prefer_large_heap_pages();
  return zevaved_core::Engine::open(*options.state);
}

// `status --state <dir>`: the state directory and every install operation.
CommandResult status_command(const Options& options) {
  auto engine = ZV_TRY(open_engine(options));
  auto operations = ZV_TRY(engine.operations());
  Output out;
  out.text = "State " + shown(engine.path()) + "\n";
  auto list = json::Value::array();
  for (const auto& op : operations) {
    const std::string_view phase = zevaved_core::install::phase_text(op.phase);
    const std::string destination = path_text(op.destination);
    out.text += op.op_id + " " + padded(phase, 17) + " " + shown(destination) + "\n";
    auto item = json::Value::object();
    item.add("bundleHash", op.bundle_hash)
        .add("destination", destination)
        .add("detail", optional_text(op.detail))
        .add("operationId", op.op_id)
        .add("phase", phase)
        .add("reviewId", op.review_id);
    list.push(std::move(item));
  }
  out.json = json::Value::object();
  out.json.add("operations", std::move(list));
  return out;
}


// `recover --state <dir>`: settles interrupted installs, then lists the
// operations that need a person. Those make the command fail, with its text
// on standard error.
CommandResult recover_command(const Options& options) {
  using zevaved_core::install::phase_text;
  using zevaved_core::install::Phase;
  auto engine = ZV_TRY(open_engine(options));
  auto outcomes = ZV_TRY(engine.recover());
  auto operations = ZV_TRY(engine.operations());

  Output out;
  auto recovered = json::Value::array();
  for (const auto& o : outcomes) {
    out.text += o.op_id + ": " + std::string(phase_text(o.from)) + " -> " + std::string(phase_text(o.to)) + " (" +
                shown(o.detail) + ")\n";
    auto item = json::Value::object();
    item.add("detail", o.detail)
        .add("from", phase_text(o.from))
        .add("operationId", o.op_id)
        .add("to", phase_text(o.to));
    recovered.push(std::move(item));
  }
  auto attention = json::Value::array();
  std::size_t waiting = 0;
  for (const auto& op : operations) {
    if (op.phase != Phase::RecoveryRequired) continue;
    ++waiting;
    out.text += "needs attention " + op.op_id + ": " + (op.detail ? shown(*op.detail) : std::string(kNoDetail)) + "\n";
    auto item = json::Value::object();
    item.add("detail", optional_text(op.detail)).add("operationId", op.op_id);
    attention.push(std::move(item));
  }
  if (outcomes.empty() && waiting == 0) out.text = kNothingToRecover;
  if (waiting > 0) {
    std::fwrite(out.text.data(), 1, out.text.size(), stderr);
    std::fflush(stderr);
    return std::unexpected(zevaved_core::Error::recovery_required(std::to_string(waiting) +
                                                                  " operation(s) need a person to resolve"));
  }
  out.json = json::Value::object();
  out.json.add("recovered", std::move(recovered)).add("recoveryRequired", std::move(attention));
  return out;
}

// `install review <bundle-dir> --into <dir>`: records what an install would
// do and prints it; nothing changes at the destination.
CommandResult install_review_command(const Options& options) {
  namespace install = zevaved_core::install;
  if (!options.into) return std::unexpected(zevaved_core::Error::invalid_input(std::string(kIntoDirRequired)));
  auto engine = ZV_TRY(open_engine(options));
  const std::filesystem::path source_path(options.words.at(2));
  const auto source =
      options.export_ ? install::ReviewSource::export_folder(source_path) : install::ReviewSource::folder(source_path);
  auto review = ZV_TRY(engine.review_install(source, std::filesystem::path(*options.into), options.name, std::nullopt));

  const std::string action = review.prior ? "replace" : "install";
  const std::string destination = path_text(review.destination);
  Output out;
  out.text = "Review " + review.review_id + "\n  " + action + " " + shown(destination) + "\n  bundle " + review.bundle_hash +
             " (" + std::to_string(review.files.size()) + " files, " + std::to_string(review.bytes) + " bytes)\n";
  if (review.prior)
    out.text += "  replaces the current folder (" + std::to_string(review.prior->files) + " files, " +
                std::to_string(review.prior->bytes) + " bytes); it will be kept for recovery\n";
  auto files = json::Value::array();
  for (const auto& f : review.files) {
    out.text += "    " + shown(f.path) + (f.executable ? " (executable)" : "") + "\n";
    auto item = json::Value::object();
    item.add("executable", f.executable).add("path", f.path).add("sha256", f.sha256).add("size", f.size);
    files.push(std::move(item));
  }
  auto ignored = json::Value::array();
  std::string left_out;
  for (const auto& entry : review.ignored) {
    if (!left_out.empty()) left_out += ", ";
    left_out += shown(entry);
    ignored.push(entry);
  }
  if (!review.ignored.empty()) out.text += "  not installed: " + left_out + "\n";
  out.text += "Apply with: zevaved install apply " + review.review_id + " --state <dir>\n";

  json::Value prior = nullptr;
  if (review.prior) {
    prior = json::Value::object();
    prior.add("bytes", review.prior->bytes).add("digest", review.prior->digest).add("files", review.prior->files);
  }
  out.json = json::Value::object();
  out.json.add("action", action)
      .add("bundleHash", review.bundle_hash)
      .add("destination", destination)
      .add("expiresAt", review.expires_at)
      .add("files", std::move(files))
      .add("ignored", std::move(ignored))
      .add("prior", std::move(prior))
      .add("reviewId", review.review_id);
  return out;
}

// `install apply <review-id>`: carries out the review.
CommandResult install_apply_command(const Options& options) {
  auto engine = ZV_TRY(open_engine(options));
  auto outcome = ZV_TRY(engine.apply_install(options.words.at(2)));
  const std::string destination = path_text(outcome.destination);
  Output out;
  out.text = "Installed " + outcome.bundle_hash + " into " + shown(destination) + "\n";
  if (outcome.retained) out.text += "Previous version kept at " + shown(*outcome.retained) + "\n";
  out.json = json::Value::object();
  out.json.add("bundleHash", outcome.bundle_hash)
      .add("destination", destination)
      .add("operationId", outcome.op_id)
      .add("retained", optional_text(outcome.retained));
  return out;
}

}  // namespace zevaved_cli

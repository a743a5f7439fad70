#include "zevaved_cli/commands.h"
#include "render.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/engine.h"
#include "zevaved_platform/error.h"

// The local commands that work on an engine state directory (--state).
namespace zevaved_cli {

namespace {

namespace json = zevaved_contracts::json;
using render::optional_text;
using render::padded;
using render::path_text;

constexpr std::string_view kStateRequired = "--state <dir> is required in this preview (no default profile)";

}  // namespace

std::expected<zevaved_core::Engine, zevaved_core::Error> open_engine(const Options& options) {
  if (!options.state) return std::unexpected(zevaved_core::Error::invalid_input(std::string(kStateRequired)));
  return zevaved_core::Engine::open(*options.state);
}

// `status --state <dir>`: the state directory and every install operation.
CommandResult status_command(const Options& options) {
  auto engine = ZV_TRY(open_engine(options));
  auto operations = ZV_TRY(engine.operations());
  Output out;
  out.text = "State " + path_text(engine.path()) + "\n";
  auto list = json::Value::array();
  for (const auto& op : operations) {
    const std::string_view phase = zevaved_core::install::phase_text(op.phase);
    const std::string destination = path_text(op.destination);
    out.text += op.op_id + " " + padded(phase, 17) + " " + destination + "\n";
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

CommandResult recover_command(const Options&) { return std::unexpected(not_available("recover")); }
CommandResult install_review_command(const Options&) { return std::unexpected(not_available("install review")); }
CommandResult install_apply_command(const Options&) { return std::unexpected(not_available("install apply")); }

}  // namespace zevaved_cli

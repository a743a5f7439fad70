// One change of an update review as people and the application see it.
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/updates/updates.h"

namespace zevaved_core::manage::updates {

namespace json = zevaved_contracts::json;

namespace {

json::Value copy_json(const std::optional<std::string>& bytes) {
  if (!bytes) return nullptr;
  json::Value out = json::Value::object();
  out.add("sha256", zevaved_contracts::sha256_hex(std::string_view(*bytes)))
      .add("size", static_cast<std::uint64_t>(bytes->size()));
  return out;
}

json::Value optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

bool not_text(const std::optional<std::string>& bytes) { return bytes && !zevaved_contracts::valid_utf8(*bytes); }

}  // namespace

std::string_view Change::summary() const {
  if (!upstream) return kRemovedUpstream;
  if (!local) return kNewUpstreamFile;
  if (conflict) return kBothChanged;
  if (!local_path) return kUpdatedUpstream;
  return kRenamedUpstream;
}

json::Value Change::to_json() const {
  // Members added in ascending byte order of their keys.
  json::Value out = json::Value::object();
  out.add("base", copy_json(base));
  out.add("basePath", optional_text(base_path));
  out.add("binary", not_text(local) || not_text(upstream) || not_text(base));
  out.add("conflict", conflict);
  out.add("local", copy_json(local));
  out.add("localPath", optional_text(local_path));
  out.add("path", path);
  out.add("summary", summary());
  out.add("upstream", copy_json(upstream));
  return out;
}

}  // namespace zevaved_core::manage::updates

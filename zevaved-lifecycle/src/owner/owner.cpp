// The installation-owner record file.
#include "zevaved_lifecycle/owner.h"

#include <cerrno>
#include <sys/stat.h>

#include "zevaved_contracts/json.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_lifecycle/service.h"
#include "zevaved_platform/error.h"

namespace zevaved_lifecycle::owner {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using zevaved_core::Error;

namespace {

constexpr std::string_view CREATE_STATE_TEXT = "create state folder: ";
// The reader refuses a container entered with one level left: 129 admits
// exactly 128 levels.
constexpr int NESTING_LIMIT = 129;

void line(std::string& out, std::string_view key, std::string_view value, bool quoted, bool last) {
  out += "  ";
  json::write_string(out, key);
  out += ": ";
  if (quoted) json::write_string(out, value);
  else out += value;
  out += last ? "\n" : ",\n";
}

const std::string* string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

}  // namespace

std::string render(const Owner& owner) {
  std::string out = "{\n";
  line(out, "channel", owner.channel, true, false);
  line(out, "executable", owner.executable, true, false);
  line(out, "recordedBy", owner.recorded_by, true, false);
  line(out, "schema", "1", false, false);
  line(out, "service", owner.service, true, true);
  out += "}\n";
  return out;
}

std::expected<void, Error> write(const fs::path& state_dir, const Owner& owner) {
  struct stat st{};
  if (::stat(state_dir.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(state_dir, ec);
    if (ec) return std::unexpected(Error::internal(std::string(CREATE_STATE_TEXT) + ec.message()));
    // Only a folder made here is narrowed: the user may have chosen the mode
    // of one that exists.
    if (::chmod(state_dir.c_str(), 0700) != 0)
      return std::unexpected(Error(zevaved_platform::Error::io("chmod", state_dir.native(), errno)));
  }
  auto written = service::write_if_changed(state_dir / FILE_NAME, render(owner));
  if (!written) return std::unexpected(std::move(written).error());
  return {};
}

std::optional<Owner> read(const fs::path& state_dir) {
  auto bytes = zevaved_core::manage::ops::read_file(state_dir / FILE_NAME, true);
  if (!bytes) return std::nullopt;
  // Objects keep repeated keys; find() answers the last one, as this record's
  // readers always have.
  auto value = json::parse(*bytes, json::ParseOptions{NESTING_LIMIT});
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* schema = value->find("schema");
  if (!schema || !schema->is_number() || schema->as_number().kind != json::Number::Kind::Unsigned ||
      schema->as_number().as_u64() != 1u)
    return std::nullopt;
  const std::string* channel = string_member(*value, "channel");
  const std::string* executable = string_member(*value, "executable");
  const std::string* service = string_member(*value, "service");
  const std::string* recorded_by = string_member(*value, "recordedBy");
  if (!channel || !executable || !service || !recorded_by) return std::nullopt;
  return Owner{*channel, *executable, *service, *recorded_by};
}

std::expected<void, Error> remove(const fs::path& state_dir) {
  auto removed = service::remove_if_present(state_dir / FILE_NAME);
  if (!removed) return std::unexpected(std::move(removed).error());
  return {};
}

}  // namespace zevaved_lifecycle::owner

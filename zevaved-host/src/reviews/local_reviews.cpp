// The reviews of changes that stay on this computer: importing a skill folder
// from anywhere on disk into the shared library, and repairing the setup.
// Each check runs in order and the first refusal is the answer; a refused
// call stores nothing.
#include "zevaved_contracts/echo.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/names/names.h"
#include "zevaved_core/setup/folder_checks.h"
#include "zevaved_core/skills/document.h"
#include "zevaved_host/forms.h"
#include "zevaved_host/library.h"
#include "zevaved_host/params.h"
#include "zevaved_host/profile.h"
#include "zevaved_host/reviews.h"
#include "zevaved_platform/root.h"

namespace zevaved_host::service {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;

namespace {

// The name a folder gives itself: the last component of its canonical path.
std::optional<std::string> folder_own_name(const fs::path& folder) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  return file_name_string(canonical);
}

json::Value token_reply(json::Value reply, const StoredToken& stored) {
  return with_review_token(std::move(reply), stored.token, stored.expires_at);
}

}  // namespace

std::expected<void, RpcError> check_skill_document(const zevaved_contracts::Bundle& bundle, std::string_view name) {
  // The rename is computed again at apply; here it only has to parse.
  if (auto renamed = ZV_TRY(read_skill_document(bundle, name))) ZV_TRY(zevaved_core::manage::parse_document(*renamed));
  return {};
}

std::expected<fs::path, RpcError> vacant_destination(const fs::path& library_home, std::string_view slug) {
  fs::path destination = library_home / ".agents/skills" / slug;
  if (zevaved_core::manage::path_exists(destination))
    return std::unexpected(
        RpcError(code::NAME_TAKEN, zevaved_contracts::fill(DESTINATION_TAKEN_TEXT, {zevaved_contracts::echoed(slug)})));
  return destination;
}

std::expected<json::Value, RpcError> review_import_folder(Shared& shared, HostState& state, const json::Value& params) {
  auto& engine = state.sync->engine();
  const std::string path = ZV_TRY(required_absolute_path(params, "path"));
  const fs::path folder(path);
  // A managed folder is refused before a byte of it is read.
  ZV_TRY(refuse_managed_folder(engine, folder));
  auto read = zevaved_platform::read_bundle_dir_reporting(folder);
  if (!read)
    return std::unexpected(RpcError::invalid_input(
        zevaved_contracts::fill(text::FOLDER_REFUSED, {zevaved_contracts::echoed(path), read.error().text()})));

  std::string name;
  if (const json::Value* given = params.is_object() ? params.find("name") : nullptr;
      given && given->is_string() && !given->as_string().empty()) {
    name = given->as_string();
  } else if (auto own = folder_own_name(folder)) {
    name = std::move(*own);
  } else {
    return std::unexpected(RpcError::invalid_input(text::NAME_REQUIRED));
  }
  const std::string slug = zevaved_core::manage::slug(name);
  if (slug.empty()) return std::unexpected(RpcError::invalid_input(zevaved_core::manage::kNameWithoutLetters));

  ZV_TRY(check_skill_document(read->bundle, name));
  const auto agents = ZV_TRY(library::agents_param(params));
  const fs::path destination = ZV_TRY(vacant_destination(shared.identity.library_home, slug));

  json::Value reply = json::Value::object();
  reply.add("agents", *params.find("agents"))  // as sent: agents_param read it
      .add("bundleHash", read->bundle.hash())
      .add("destination", profile::path_text(destination))
      .add("files", files_json(read->bundle.manifest().entries()));
  json::Value ignored = json::Value::array();
  for (const auto& entry : read->ignored) ignored.push(entry);
  reply.add("ignored", std::move(ignored)).add("kind", "importFolder");

  const auto stored =
      ZV_TRY(shared.store_review(state, review::ImportFolder{folder, std::move(name), std::move(read->bundle), agents}));
  return token_reply(std::move(reply), stored);
}

std::expected<json::Value, RpcError> review_setup_repair(Shared& shared, HostState& state, const json::Value& params) {
  const json::Value* findings = params.is_object() ? params.find("findings") : nullptr;
  if (!findings || !findings->is_array()) return std::unexpected(RpcError::invalid_input(text::FINDINGS_REQUIRED));
  std::vector<std::string> ids;
  for (const auto& id : findings->as_array()) {
    if (!id.is_string()) return std::unexpected(RpcError::invalid_input(text::FINDINGS_NOT_STRINGS));
    ids.push_back(id.as_string());
  }
  auto plan = ZV_TRY(state.sync->engine().setup_plan(shared.identity.library_home, ids));

  json::Value addressed = json::Value::array();
  for (const auto& id : plan.findings) addressed.push(id);
  json::Value reply = json::Value::object();
  reply.add("actions", setup_actions_json(plan.actions)).add("findings", std::move(addressed)).add("kind", "setupRepair");
  const auto stored = ZV_TRY(shared.store_review(state, review::SetupRepair{std::move(plan)}));
  return token_reply(std::move(reply), stored);
}

}  // namespace zevaved_host::service

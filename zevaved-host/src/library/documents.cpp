// A skill's content: reading and saving SKILL.md, new skills from the
// template, windows of any file, saving supporting files, and SKILL.md's
// saved earlier versions.
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/library/listing.h"
#include "zevaved_core/skills/install_skill.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_host/library.h"
#include "zevaved_host/params.h"
#include "zevaved_host/profile.h"

namespace zevaved_host::library {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace manage = zevaved_core::manage;
using service::RpcError;
using Result = std::expected<json::Value, RpcError>;

namespace {

const json::Value* member(const json::Value& params, std::string_view name) {
  return params.is_object() ? params.find(name) : nullptr;
}

const std::string* string_member(const json::Value& params, std::string_view name) {
  const json::Value* v = member(params, name);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

// Refuses a SKILL.md text of more than DOCUMENT_LIMIT bytes.
std::expected<void, RpcError> within_document_limit(std::string_view text) {
  if (text.size() <= DOCUMENT_LIMIT) return {};
  RpcError refused(service::code::TOO_LARGE,
                   zevaved_contracts::fill(DOCUMENT_TOO_LARGE_TEXT,
                                           {std::to_string(text.size()), std::to_string(DOCUMENT_LIMIT)}));
  json::Value data = json::Value::object();
  data.add("limit", DOCUMENT_LIMIT).add("size", static_cast<std::uint64_t>(text.size()));
  refused.data = std::move(data);
  return std::unexpected(std::move(refused));
}

// A client opening a library reads every skill's text: the user's own
// skills are found by their local id, so that each read costs the same
// however large the library is. Any other skill is looked up in the listing.
Result read(const Request& request) {
  const auto id = ZV_TRY(service::required_str(request.params, "id"));
  const Library& library = request.library;
  std::string found_id(id);
  fs::path folder;
  std::string managed(manage::kKindNone);
  if (auto own = ZV_TRY(library.engine().own_skill_folder(manage::Layout(library.home()), library.projects(), id))) {
    folder = std::move(*own);
  } else {
    auto skill = ZV_TRY(library.find(id));
    found_id = std::move(skill.id);
    folder = std::move(skill.folder);
    managed = std::move(skill.managed);
  }
  json::Value view = ZV_TRY(library.engine().read_skill(folder));
  ZV_TRY(within_document_limit(view.find("text")->as_string()));
  view.add("id", found_id).add("managed", managed);
  auto& members = view.as_object();
  std::ranges::stable_sort(members, {}, &json::Member::key);
  return view;
}

json::Value revision_reply(std::string revision) {
  json::Value out = json::Value::object();
  out.add("revision", std::move(revision));
  return out;
}

Result save(const Request& request) {
  const auto id = ZV_TRY(service::required_str(request.params, "id"));
  const auto editable = ZV_TRY(request.library.editable_skill(id));
  const auto text = ZV_TRY(service::required_str(request.params, "text"));
  ZV_TRY(within_document_limit(text));
  const auto expected = ZV_TRY(service::required_str(request.params, "expectedRevision"));
  return revision_reply(ZV_TRY(request.library.engine().save_skill(editable.local_id, text, expected)));
}

Result create(const Request& request) {
  const auto name = ZV_TRY(service::required_str(request.params, "name"));
  std::string document;
  if (const std::string* text = string_member(request.params, "text")) {
    document = *text;
  } else {
    const std::string* description = string_member(request.params, "description");
    document = skill_template(name, description ? std::string_view(*description) : std::string_view());
  }
  const auto agents = ZV_TRY(agents_param(request.params));
  manage::NewSkill skill{manage::origin::Document{}, name, std::move(document), std::nullopt, std::nullopt, agents};
  const Library& library = request.library;
  const auto installed = ZV_TRY(library.engine().install_skill_in(library.home(), request.scope_root, std::move(skill)));
  json::Value out = json::Value::object();
  out.add("folder", profile::path_text(installed.folder)).add("id", installed.local_id);
  return out;
}

Result read_file(const Request& request) {
  const auto id = ZV_TRY(service::required_str(request.params, "id"));
  const auto path = ZV_TRY(service::required_str(request.params, "path"));
  const auto skill = ZV_TRY(request.library.find(id));
  return read_skill_file(skill.folder, path, request.params);
}

Result save_file(const Request& request) {
  const auto id = ZV_TRY(service::required_str(request.params, "id"));
  const auto editable = ZV_TRY(request.library.editable_skill(id));

  const std::string* text = string_member(request.params, "text");
  const std::string* encoded = string_member(request.params, "base64");
  if ((text != nullptr) == (encoded != nullptr)) return std::unexpected(RpcError::invalid_input(ONE_CONTENT_TEXT));
  std::string bytes;
  if (text) {
    bytes = *text;
  } else {
    auto decoded = zevaved_core::sync::base64::decode(*encoded);
    if (!decoded) return std::unexpected(RpcError::invalid_input(BAD_BASE64_TEXT));
    bytes = std::move(*decoded);
  }

  std::optional<std::string_view> expected;
  if (const json::Value* revision = member(request.params, "expectedRevision"); revision && !revision->is_null()) {
    if (!revision->is_string()) return std::unexpected(RpcError::invalid_input(EXPECTED_REVISION_TEXT));
    expected = revision->as_string();
  }
  const auto path = ZV_TRY(service::required_str(request.params, "path"));
  return revision_reply(ZV_TRY(request.library.engine().save_skill_file(editable.local_id, path, bytes, expected)));
}

Result revisions(const Request& request) {
  const auto id = ZV_TRY(service::required_str(request.params, "id"));
  const auto editable = ZV_TRY(request.library.editable_skill(id));
  json::Value list = json::Value::array();
  for (auto& revision : request.library.engine().skill_revisions(editable.local_id)) list.push(std::move(revision));
  json::Value out = json::Value::object();
  out.add("revisions", std::move(list));
  return out;
}

Result revision_read(const Request& request) {
  const auto id = ZV_TRY(service::required_str(request.params, "id"));
  const auto revision_id = ZV_TRY(service::required_str(request.params, "revisionId"));
  const auto editable = ZV_TRY(request.library.editable_skill(id));
  json::Value out = json::Value::object();
  out.add("text", ZV_TRY(request.library.engine().skill_revision(editable.local_id, revision_id)));
  return out;
}

}  // namespace

std::optional<Result> documents_method(const Request& request, std::string_view method) {
  if (method == "library.read") return read(request);
  if (method == "library.save") return save(request);
  if (method == "library.create") return create(request);
  if (method == "library.readFile") return read_file(request);
  if (method == "library.saveFile") return save_file(request);
  if (method == "library.revisions") return revisions(request);
  if (method == "library.revision.read") return revision_read(request);
  return std::nullopt;
}

}  // namespace zevaved_host::library

// Importing one skill folder from GitHub: the request's source, agents and
// name, the download at one resolved commit and the bundle, all without the
// shared-state lock (a long download must not stall other requests); then,
// under the lock, the destination check and the stored review. Each check
// runs in order and the first refusal is the answer; a refused call stores
// nothing.
#include "../service/json_helpers.h"
#include "zevaved_contracts/echo.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/names/names.h"
#include "zevaved_core/setup/folder_checks.h"
#include "zevaved_host/forms.h"
#include "zevaved_host/github.h"
#include "zevaved_host/github_methods.h"
#include "zevaved_host/library.h"
#include "zevaved_host/profile.h"
#include "zevaved_host/reviews.h"

namespace zevaved_host::service {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;

namespace {

constexpr std::string_view kImportGitHub = "importGitHub";
constexpr std::string_view kSharedSkillLink = "sharedSkillLink";

// The shared link when the method takes one and it is given; otherwise the
// `repository`, `folder` and `ref` members. Only the link parser's own
// link form is accepted: an address of any other kind is refused by it.
std::expected<GitHubFolder, RpcError> read_source(std::string_view method, const json::Value& params) {
  if (const json::Value* link = member(params, "link"); method == "review.sharedSkillLink" && link && link->is_string()) {
    auto parsed = ZV_TRY(github::parse_link(link->as_string()));
    return GitHubFolder{std::move(parsed.owner), std::move(parsed.name), std::move(parsed.folder),
                        std::move(parsed.ref)};
  }
  const json::Value* repository = member(params, "repository");
  if (!repository || !repository->is_string())
    return std::unexpected(RpcError::invalid_input(REPOSITORY_REQUIRED_TEXT));
  return read_github_folder(params);
}

// `name`, else the folder's last part, else the repository's name.
std::string requested_name(const json::Value& params, const GitHubFolder& source) {
  if (const json::Value* name = member(params, "name"); name && name->is_string() && !name->as_string().empty())
    return name->as_string();
  if (source.folder.empty()) return source.repository;
  const auto slash = source.folder.rfind('/');
  return slash == std::string::npos ? source.folder : source.folder.substr(slash + 1);
}

std::expected<zevaved_contracts::Bundle, RpcError> bundle_of(github::Fetched& fetched) {
  std::vector<zevaved_contracts::BundleFile> files;
  files.reserve(fetched.files.size());
  for (auto& file : fetched.files) files.push_back({std::move(file.path), std::move(file.contents), file.executable});
  auto bundle = zevaved_contracts::Bundle::from_files(std::move(files));
  if (!bundle)
    return std::unexpected(RpcError::invalid_input(zevaved_contracts::fill(text::CANNOT_IMPORT, {bundle.error().text()})));
  return std::move(*bundle);
}

// The recorded source of the new skill: where on GitHub it came from.
json::Value provenance(const GitHubImport& request) {
  const std::string repository =
      std::string(github::web_origin()) + "/" + request.owner + "/" + request.repository;
  json::Value out = json::Value::object();
  out.add("commit", request.commit)
      .add("folder", request.folder)
      .add("ref", request.ref)
      .add("repository", repository)
      .add("source", repository + "/tree/" + request.ref + "/" + request.folder);
  return out;
}

}  // namespace

std::expected<GitHubFolder, RpcError> read_github_folder(const json::Value& params) {
  const json::Value* repository = member(params, "repository");
  auto parsed =
      github::parse_repository(repository && repository->is_string() ? repository->as_string() : std::string());
  if (!parsed) return std::unexpected(RpcError::with_reason(std::move(parsed).error(), "repository"));
  const json::Value* folder = member(params, "folder");
  const json::Value* ref = member(params, "ref");
  GitHubFolder source{std::move(parsed->owner), std::move(parsed->name),
                      std::string(github::trim_folder(folder && folder->is_string() ? folder->as_string() : std::string())),
                      ref && ref->is_string() && !ref->as_string().empty() ? ref->as_string() : std::string("HEAD")};
  if (!github::valid_folder(source.folder))
    return std::unexpected(RpcError::with_reason(RpcError::invalid_input(PLAIN_FOLDER_TEXT), "folder"));
  if (!github::valid_ref(source.ref))
    return std::unexpected(RpcError::with_reason(RpcError::invalid_input(PLAIN_REF_TEXT), "ref"));
  return source;
}

std::expected<json::Value, RpcError> review_github(Shared& shared, std::string_view method, const json::Value& params) {
  GitHubFolder source = ZV_TRY(read_source(method, params));
  const auto agents = ZV_TRY(library::agents_param(params));
  std::string name = requested_name(params, source);
  if (zevaved_core::manage::slug(name).empty())
    return std::unexpected(RpcError::invalid_input(zevaved_core::manage::kNameWithoutLetters));

  const auto token = ZV_TRY(github_token(shared.identity));
  auto fetched = ZV_TRY(github::GitHub::create().fetch_checked(source.owner, source.repository, source.folder,
                                                               source.ref, token, true));
  if (const json::Value* expected = member(params, "expectedCommit");
      expected && expected->is_string() && !zevaved_contracts::ascii_iequals(expected->as_string(), fetched.commit))
    return std::unexpected(
        RpcError(code::REVIEW_STALE,
                 zevaved_contracts::fill(REF_MOVED_TEXT, {zevaved_contracts::echoed(source.ref), fetched.commit})));
  auto bundle = ZV_TRY(bundle_of(fetched));

  GitHubImport request{std::string(method == "review.sharedSkillLink" ? kSharedSkillLink : kImportGitHub),
                       std::move(source.owner),
                       std::move(source.repository),
                       std::move(source.folder),
                       std::move(source.ref),
                       std::move(fetched.commit),
                       std::move(fetched.ignored),
                       std::move(name),
                       std::move(bundle),
                       agents,
                       token.has_value()};
  auto state = shared.lock_state();
  return import_from_github(shared, *state, std::move(request));
}

std::expected<json::Value, RpcError> import_from_github(Shared& shared, HostState& state, GitHubImport request) {
  const std::string slug = zevaved_core::manage::slug(request.name);
  const fs::path destination = ZV_TRY(vacant_destination(shared.identity.library_home, slug));
  ZV_TRY(check_skill_document(request.bundle, request.name));

  json::Value source = provenance(request);
  json::Value ignored = json::Value::array();
  for (const auto& path : request.ignored) ignored.push(path);
  json::Value agents = json::Value::array();
  if (request.agents.claude) agents.push("claude");
  if (request.agents.codex) agents.push("codex");
  json::Value reply = json::Value::object();
  reply.add("agents", std::move(agents))
      .add("authenticated", request.authenticated)
      .add("bundleHash", request.bundle.hash())
      .add("commit", request.commit)
      .add("destination", profile::path_text(destination))
      .add("files", files_json(request.bundle.manifest().entries()))
      .add("folder", request.folder)
      .add("ignored", std::move(ignored))
      .add("kind", request.kind)
      .add("origin", *source.find("source"))
      .add("ref", request.ref)
      .add("repository", *source.find("repository"));

  const auto stored = ZV_TRY(shared.store_review(
      state, review::BundleImport{request.kind, std::move(request.bundle), std::move(request.name), std::move(source),
                                  request.agents}));
  return with_review_token(std::move(reply), stored.token, stored.expires_at);
}

}  // namespace zevaved_host::service

// plugins.preview: what a plugin holds, from a GitHub folder downloaded into
// memory or from the copy of a listed plugin on disk, and which of its
// skills the user already keeps in the shared skills folder. Downloads,
// tool runs and folder walks happen without the shared-state lock; only the
// library listing and the comparison hold it.
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/engine.h"
#include "zevaved_host/github.h"
#include "zevaved_host/github_methods.h"
#include "zevaved_host/io.h"
#include "zevaved_host/params.h"
#include "zevaved_host/plugin_methods.h"
#include "zevaved_host/protocol.h"
#include "within.h"

namespace zevaved_host::service {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using agents::Agent;
using plugins::detail::within;

namespace {

// What was previewed and where it came from.
struct Previewed {
  plugins::Snapshot snapshot;
  json::Value source_keys = json::Value::object();
};

std::expected<Previewed, RpcError> from_github(Shared& shared, const json::Value& github_params) {
  const GitHubFolder source = ZV_TRY(read_github_folder(github_params));
  const auto token = ZV_TRY(github_token(shared.identity));
  auto fetched = ZV_TRY(github::GitHub::create().fetch_checked(source.owner, source.repository, source.folder,
                                                               source.ref, token, false));
  std::vector<zevaved_contracts::BundleFile> files;
  files.reserve(fetched.files.size());
  for (auto& f : fetched.files) files.push_back({std::move(f.path), std::move(f.contents), f.executable});
  Previewed out{plugins::Snapshot::from_bundle(files)};
  out.source_keys.add("commit", std::move(fetched.commit))
      .add("folder", source.folder)
      .add("ref", source.ref)
      .add("repository", std::string(github::web_origin()) + "/" + source.owner + "/" + source.repository);
  return out;
}

std::expected<Previewed, RpcError> from_installed(Shared& shared, const json::Value& params) {
  const Agent agent = ZV_TRY(Agent::parse(ZV_TRY(required_str(params, "agent"))));
  const std::string selector = ZV_TRY(required_str(params, "selector"));
  const json::Value setting = ZV_TRY(agents_executables(shared));
  const auto rows = ZV_TRY(list_agent_plugins(shared, agent, setting));
  const plugins::Plugin row = ZV_TRY(find_plugin(rows, selector));
  // The marketplaces only widen where the copy may be found.
  auto marketplaces = run_agent_listing(shared, agent, setting).value_or(std::vector<plugins::Marketplace>{});

  std::vector<fs::path> roots;
  for (const auto& m : marketplaces)
    if (m.root.starts_with('/')) roots.emplace_back(m.root);
  auto folder = local_marketplace_plugin(plugins::local_folder(row, shared.identity.library_home, roots),
                                         marketplaces, selector);
  if (!folder)
    return std::unexpected(
        RpcError::with_reason(RpcError(code::NOT_FOUND, std::string(NO_LOCAL_COPY_TEXT)), "no_local_copy"));
  Previewed out{ZV_TRY(plugins::folder_snapshot(*folder))};
  out.source_keys.add("localPath", row.local_path);
  return out;
}

// A library skill's SKILL.md as text; empty when unreadable or not UTF-8.
std::string skill_text(const fs::path& file) {
  auto bytes = read_whole_file(file, zevaved_contracts::kMaxSkillMdBytes);
  if (!bytes || !zevaved_contracts::valid_utf8(*bytes)) return {};
  return std::move(*bytes);
}

// Under the shared-state lock: each library skill of the shared skills
// folder, outside any manager, named like an included skill.
std::expected<json::Value, RpcError> overlaps(Shared& shared, const json::Value& included,
                                              std::span<const json::Value> documents) {
  const fs::path& home = shared.identity.library_home;
  auto state = shared.lock_state();
  const zevaved_core::manage::Layout layout(home);
  const fs::path joined = home / ".agents/skills";
  const fs::path shared_folder = plugins::detail::resolve(joined).value_or(joined);
  const auto library = ZV_TRY(state->sync->engine().list_library(layout, {}));

  json::Value out = json::Value::array();
  for (const auto& skill : included.as_array()) {
    const json::Value* name = skill.find("name");
    if (!name || !name->is_string()) continue;
    const json::Value* doc = document_for_path(skill, documents);
    const std::string plugin_text = doc ? document_text(*doc).value_or("") : "";
    for (const auto& local : library.skills) {
      if (local.managed != "none" || !within(local.folder, shared_folder) ||
          !zevaved_contracts::ascii_iequals(local.name, name->as_string()))
        continue;
      json::Value overlap = json::Value::object();
      overlap.add("identicalInstructions", skill_text(local.skillFile) == plugin_text)
          .add("included", *name)
          .add("localId", local.id);
      out.push(std::move(overlap));
    }
  }
  return out;
}

// The reply with as many documents, in order, as one frame can carry
// around it; the paths of the rest in `omittedDocuments`. Lengths are
// summed rather than written: the writer's output is compact and its key
// order does not change the length.
json::Value fit_documents(json::Value reply, std::vector<json::Value> documents) {
  reply.add("documents", json::Value::array());
  const std::size_t budget = protocol::MAX_FRAME_BYTES - PREVIEW_ENVELOPE_RESERVE;
  const std::size_t base = json::write(reply).size();
  std::vector<std::size_t> sizes, path_sizes;
  for (const auto& d : documents) {
    sizes.push_back(json::write(d).size());
    path_sizes.push_back(json::write(*d.find("path")).size());
  }
  // The reply's length with the first `kept` documents.
  auto length = [&](std::size_t kept) {
    std::size_t total = base;
    for (std::size_t i = 0; i < kept; ++i) total += sizes[i] + (i ? 1 : 0);
    if (kept < documents.size()) {
      total += std::string_view(R"(,"omittedDocuments":[])").size();
      for (std::size_t i = kept; i < documents.size(); ++i) total += path_sizes[i] + (i > kept ? 1 : 0);
    }
    return total;
  };
  std::size_t kept = 0;
  while (kept < documents.size() && length(kept + 1) <= budget) ++kept;

  std::erase_if(reply.as_object(), [](const json::Member& m) { return m.key == "documents"; });
  json::Value list = json::Value::array();
  json::Value omitted = json::Value::array();
  for (std::size_t i = 0; i < documents.size(); ++i) {
    if (i < kept) list.push(std::move(documents[i]));
    else omitted.push(*documents[i].find("path"));
  }
  reply.add("documents", std::move(list));
  if (!omitted.as_array().empty()) reply.add("omittedDocuments", std::move(omitted));
  return json::canonical(reply);
}

}  // namespace

const json::Value* document_for_path(const json::Value& included, std::span<const json::Value> documents) {
  const json::Value* path = included.find("path");
  if (!path) return nullptr;
  for (const auto& d : documents)
    if (const json::Value* p = d.find("path"); p && *p == *path) return &d;
  return nullptr;
}

std::optional<std::string> document_text(const json::Value& document) {
  const json::Value* text = document.find("text");
  if (!text || !text->is_string()) return std::nullopt;
  return text->as_string();
}

std::expected<json::Value, RpcError> preview_plugin(Shared& shared, const json::Value& params) {
  const json::Value* github_params = params.is_object() ? params.find("github") : nullptr;
  Previewed previewed = github_params && github_params->is_object() ? ZV_TRY(from_github(shared, *github_params))
                                                                    : ZV_TRY(from_installed(shared, params));

  json::Value preview = plugins::preview(previewed.snapshot.contents);
  std::vector<json::Value> documents;
  json::Value reply = json::Value::object();
  for (auto& m : preview.as_object()) {
    if (m.key == "documents") documents = std::move(m.value.as_array());
    else reply.add(m.key, std::move(m.value));
  }
  json::Value report = previewed.snapshot.report();
  for (auto& m : report.as_object()) reply.add(m.key, std::move(m.value));
  for (auto& m : previewed.source_keys.as_object()) reply.add(m.key, std::move(m.value));

  reply.add("overlaps", ZV_TRY(overlaps(shared, *reply.find("includedSkills"), documents)));
  return fit_documents(std::move(reply), std::move(documents));
}

std::expected<json::Value, RpcError> answer_plugin_inspection(Shared& shared, std::string_view method,
                                                              const json::Value& params) {
  if (method == "plugins.preview") return preview_plugin(shared, params);
  return plugin_updates(shared);
}

}  // namespace zevaved_host::service

// The JSON forms of records shared by many replies.
#include "zevaved_contracts/utf8.h"
#include "zevaved_host/forms.h"

#include <algorithm>

#include "json_helpers.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_host/profile.h"

namespace zevaved_host::service {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace wire = zevaved_core::sync::wire;

json::Value files_json(const std::vector<zevaved_contracts::FileEntry>& files) {
  return array_of(files, [](const zevaved_contracts::FileEntry& f) {
    json::Value o = json::Value::object();
    o.add("executable", f.executable).add("path", f.path).add("sha256", f.sha256).add("size", f.size);
    return o;
  });
}

json::Value bundle_json(const zevaved_contracts::Bundle& bundle) {
  json::Value o = json::Value::object();
  o.add("bundleHash", bundle.hash()).add("files", files_json(bundle.manifest().entries()));
  return o;
}

json::Value metadata_json(const wire::Metadata& metadata) {
  const wire::Provenance& p = metadata.provenance;
  json::Value provenance = json::Value::object();
  provenance.add("author", text_or_null(p.author))
      .add("copiedFromSkillId", text_or_null(p.copiedFromSkillId))
      .add("license", text_or_null(p.license))
      .add("sourceUrl", text_or_null(p.sourceUrl))
      .add("upstreamRevision", text_or_null(p.upstreamRevision));
  json::Value o = json::Value::object();
  o.add("description", metadata.description)
      .add("displayName", metadata.displayName)
      .add("provenance", std::move(provenance));
  return o;
}

json::Value revisions_json(const std::vector<wire::Revision>& revisions) {
  return array_of(revisions, [](const wire::Revision& r) {
    json::Value o = json::Value::object();
    o.add("baseRevisionId", text_or_null(r.baseRevisionId))
        .add("bundleHash", r.bundleHash)
        .add("createdAt", r.createdAt)
        .add("createdByAccountId", r.createdByAccountId)
        .add("metadata", metadata_json(r.metadata))
        .add("restoredFromRevisionId", text_or_null(r.restoredFromRevisionId))
        .add("revisionId", r.revisionId)
        .add("skillId", r.skillId)
        .add("state", r.state);
    return o;
  });
}

json::Value conflicts_json(const std::vector<wire::Conflict>& conflicts) {
  return array_of(conflicts, [](const wire::Conflict& c) {
    json::Value o = json::Value::object();
    o.add("baseRevisionId", text_or_null(c.baseRevisionId))
        .add("candidateRevisionId", c.candidateRevisionId)
        .add("conflictId", c.conflictId)
        .add("createdAt", c.createdAt)
        .add("observedVersion", c.observedVersion)
        .add("retainUntil", c.retainUntil)
        .add("skillId", c.skillId)
        .add("status", c.status);
    return o;
  });
}

json::Value agents_json(bool claude, bool codex) {
  json::Value o = json::Value::object();
  o.add("claude", claude).add("codex", codex);
  return o;
}

json::Value setup_actions_json(const std::vector<zevaved_core::manage::setup::SetupAction>& actions) {
  return array_of(actions, [](const auto& a) { return a.to_json(); });
}

json::Value changes_json(const std::vector<zevaved_core::manage::updates::Change>& changes) {
  return array_of(changes, [](const auto& c) { return c.to_json(); });
}

json::Value journals_json(const std::vector<zevaved_core::manage::journal::JournalRecord>& journals) {
  return array_of(journals, [](const zevaved_core::manage::journal::JournalRecord& j) {
    json::Value paths = json::Value::array();
    for (const auto& p : j.paths()) paths.push(profile::path_text(p));
    json::Value o = json::Value::object();
    o.add("journalId", j.id).add("paths", std::move(paths)).add("title", j.title);
    return o;
  });
}

json::Value with_review_token(json::Value reply, std::string_view token, std::int64_t expires_at) {
  reply.add("expiresAt", expires_at).add("reviewToken", token);
  auto& members = reply.as_object();
  std::stable_sort(members.begin(), members.end(),
                   [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  return reply;
}

std::optional<std::string> file_name_string(const fs::path& path) {
  // "a/b/" and "a/b/." name b.
  fs::path p = path;
  while (p.has_relative_path() && (p.filename().empty() || p.filename() == ".")) {
    if (p.filename() == "." && p.relative_path() == ".") return std::nullopt;
    p = p.parent_path();
  }
  const fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return zevaved_contracts::utf8_lossy(name.native());
}

}  // namespace zevaved_host::service

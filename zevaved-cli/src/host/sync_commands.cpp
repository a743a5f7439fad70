// The sync verbs: each one request to the host, answered by a fixed
// sentence, a review to apply, or a listing. Options and ids are checked
// before anything is sent.
#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "../main/render.h"
#include "host_commands.h"
#include "zevaved_cli/commands.h"
#include "zevaved_cli/everyday.h"
#include "zevaved_contracts/text.h"

namespace zevaved_cli {

namespace json = zevaved_contracts::json;
using zevaved_core::Error;

namespace {

using host::list_of;
using host::text_of;

// A member's text as a text line shows it: names and ids come from outside.
std::string shown_of(const json::Value& value, std::string_view key) { return render::shown(text_of(value, key)); }
using Words = std::vector<std::string>;

// The verbs answered by a fixed sentence: the method and the names of the
// params that carry the operands, in word order.
struct SentenceVerb {
  std::string_view verb;
  std::string_view method;
  std::array<std::string_view, 2> operands;
  std::string_view sentence;
};

constexpr SentenceVerb kSentenceVerbs[] = {
    {"pause", "sync.pause", {}, "Sync paused."},
    {"resume", "sync.resume", {}, "Sync resumed."},
    {"stop", "sync.stop", {"skillId"}, "Stopped syncing this skill on this device; files and the cloud copy stay."},
    {"delete", "sync.delete", {"skillId"},
     "Queued: delete from your cloud library (restorable for 30 days; local files are kept)."},
    {"retain", "sync.retain", {"operationId"}, "Kept without retrying; its bytes stay available for keep-both."},
    {"reconcile", "sync.reconcile", {"operationId"}, "Reconciled from the accepted revision."},
    {"approve-location", "sync.approveBinding", {"skillId"}, "Approved the skill's current folder."},
    {"resolve", "sync.resolve", {"skillId", "conflictId"}, "Queued: keep the conflicting version as the new revision."},
    {"restore", "sync.restore", {"skillId", "revisionId"}, "Queued: restore that revision as a new revision."},
    {"discard", "sync.discard", {"skillId", "conflictId"}, "Queued: discard that cloud conflict."},
};

constexpr std::string_view kCycleComplete = "Sync cycle complete.\n";
constexpr std::string_view kNoConflicts = "No conflicts.\n";
constexpr std::string_view kDisplayNameRequired = "--display-name is required";
constexpr std::string_view kIntoRootRequired = "--into <root> is required";
constexpr std::string_view kNameRequired = "--name <folder> is required";
// An id travels into the host's requests and the service's paths; one
// holding "/" can only be a mistake or an attempt to reach another path.
constexpr std::string_view kInvalidId = "invalid {}";

// The kind of id each verb's operands are, as the refusal names them.
std::vector<std::string_view> id_kinds(std::string_view verb) {
  if (verb == "retain" || verb == "reconcile" || verb == "keep-both") return {"operation id"};
  if (verb == "resolve" || verb == "discard") return {"skill id", "conflict id"};
  if (verb == "restore") return {"skill id", "revision id"};
  if (verb == "stop" || verb == "rename" || verb == "delete" || verb == "approve-location" || verb == "history" ||
      verb == "conflicts" || verb == "install")
    return {"skill id"};
  return {};
}

std::expected<void, Error> check_ids(const Words& words) {
  const auto kinds = id_kinds(words[1]);
  for (std::size_t i = 0; i < kinds.size() && i + 2 < words.size(); ++i)
    if (words[i + 2].find('/') != std::string::npos)
      return std::unexpected(Error::invalid_input(zevaved_contracts::fill(kInvalidId, {kinds[i]})));
  return {};
}

CommandResult with_text(std::expected<json::Value, Error> result, std::string (*text)(const json::Value&)) {
  if (!result) return std::unexpected(result.error());
  std::string shown = text(*result);
  return Output{std::move(shown), std::move(*result)};
}

void add_if(json::Value& params, std::string_view key, const std::optional<std::string>& value) {
  if (value) params.add(std::string(key), *value);
}

// `--into` and `--name`, in that order.
std::expected<std::pair<std::string, std::string>, Error> destination(const Options& options) {
  if (!options.into) return std::unexpected(Error::invalid_input(std::string(kIntoRootRequired)));
  if (!options.name) return std::unexpected(Error::invalid_input(std::string(kNameRequired)));
  auto root = absolute_path(*options.into);
  if (!root) return std::unexpected(root.error());
  return std::pair{std::move(*root), *options.name};
}

std::string history_text(const json::Value& result) {
  std::string text;
  for (const auto& revision : list_of(result, "revisions"))
    text += shown_of(revision, "revisionId") + " " + render::padded(shown_of(revision, "state"), 9) + " " +
            shown_of(revision, "createdAt") + " " + shown_of(revision, "bundleHash") + "\n";
  return text;
}

std::string conflicts_text(const json::Value& result) {
  std::string text;
  for (const auto& conflict : list_of(result, "conflicts"))
    text += shown_of(conflict, "conflictId") + " " + render::padded(shown_of(conflict, "status"), 10) +
            " candidate " + shown_of(conflict, "candidateRevisionId") + " retained until " +
            shown_of(conflict, "retainUntil") + "\n";
  return text.empty() ? std::string(kNoConflicts) : text;
}

std::string cycle_text(const json::Value& snapshot) { return std::string(kCycleComplete) + status_text(snapshot); }

CommandResult review(host::Client& client, std::string_view method, json::Value params) {
  return with_text(host::call(client, method, std::move(params)), review_text);
}

}  // namespace

namespace host {

CommandResult sync_command(Client& client, const Words& words, const Options& options) {
  const std::string_view verb = words[1];
  if (auto ids = check_ids(words); !ids) return std::unexpected(ids.error());

  for (const auto& v : kSentenceVerbs) {
    if (v.verb != verb) continue;
    json::Value params = json::Value::object();
    for (std::size_t i = 0; i < v.operands.size() && !v.operands[i].empty(); ++i)
      params.add(std::string(v.operands[i]), words[i + 2]);
    return call_with_message(client, v.method, std::move(params), v.sentence);
  }

  if (verb == "once") {
    // The reply is the snapshot's first page; the rest come from the snapshot.
    auto first = call(client, "sync.once", json::Value::object());
    if (!first) return std::unexpected(first.error());
    return with_text(read_later_pages(client, "status.snapshot", json::Value::object(), std::move(*first), SNAPSHOT_LISTS),
                     cycle_text);
  }
  if (verb == "recover-device") return review(client, "review.deviceRecovery", json::Value::object());
  if (verb == "history")
    return with_text(call(client, "sync.history", params_of({{"skillId", words[2]}})), history_text);
  if (verb == "conflicts") {
    if (words.size() == 2) return everyday::list_conflicts(client);
    return with_text(call(client, "sync.conflicts", params_of({{"skillId", words[2]}})), conflicts_text);
  }
  if (verb == "rename") {
    if (!options.display_name) return std::unexpected(Error::invalid_input(std::string(kDisplayNameRequired)));
    json::Value params = params_of({{"skillId", words[2]}, {"displayName", *options.display_name}});
    add_if(params, "description", options.description);
    return call_with_message(client, "sync.rename", std::move(params),
                             "Queued: rename (local folder and files are unchanged).");
  }
  if (verb == "enroll") {
    auto root = absolute_path(words[2]);
    if (!root) return std::unexpected(root.error());
    json::Value params = params_of({{"root", *root}, {"name", words[3]}});
    add_if(params, "displayName", options.display_name);
    add_if(params, "description", options.description);
    return review(client, "review.enroll", std::move(params));
  }
  if (verb == "install" || verb == "keep-both") {
    auto into = destination(options);
    if (!into) return std::unexpected(into.error());
    if (verb == "install")
      return review(client, "review.install",
                    params_of({{"skillId", words[2]}, {"root", into->first}, {"name", into->second}}));
    json::Value params = params_of({{"operationId", words[2]}, {"root", into->first}, {"name", into->second}});
    add_if(params, "displayName", options.display_name);
    add_if(params, "description", options.description);
    return review(client, "review.recoveryCopy", std::move(params));
  }
  return std::unexpected(no_such_command(words));
}

}  // namespace host

namespace everyday {

namespace {

constexpr std::string_view kUnnamed = "skill";
constexpr std::string_view kCouldNotRead = "Could not read the conflicts of {} ({}): {}";
constexpr std::string_view kKeepAVersion = "Keep a version with: zevaved sync resolve <skill-id> <conflict-id>\n";
constexpr std::string_view kNoneReadable = "No conflicts in the skills that could be read.\n";

// All the pages of one skill's conflicts. Paging ends on a page without a
// next cursor, or with one this skill has already used: a host that cycles
// through cursors cannot keep the listing going.
std::expected<std::vector<json::Value>, Error> all_conflicts(host::Client& client, const std::string& skill_id) {
  std::vector<json::Value> gathered;
  std::set<std::string> seen;
  std::optional<std::string> cursor;
  while (true) {
    json::Value params = host::params_of({{"skillId", skill_id}});
    if (cursor) params.add("cursor", *cursor);
    auto page = host::call(client, "sync.conflicts", std::move(params));
    if (!page) return std::unexpected(page.error());
    for (const auto& conflict : list_of(*page, "conflicts")) gathered.push_back(conflict);
    const json::Value* next = host::member(*page, "nextCursor");
    if (!next || !next->is_string() || next->as_string().empty()) return gathered;
    if (!seen.insert(next->as_string()).second) return gathered;
    cursor = next->as_string();
  }
}

}  // namespace

std::optional<std::pair<std::string, std::string>> next_named_skill(std::vector<json::Value>::const_iterator& it,
                                                                    std::vector<json::Value>::const_iterator end) {
  for (; it != end; ++it) {
    const json::Value* id = host::member(*it, "skillId");
    const json::Value* name = host::member(*it, "displayName");
    if (id && id->is_string() && name && name->is_string()) {
      std::pair<std::string, std::string> named{id->as_string(), name->as_string()};
      ++it;
      return named;
    }
  }
  return std::nullopt;
}

CommandResult list_conflicts(host::Client& client) {
  auto snapshot = host::status_snapshot(client);
  if (!snapshot) return std::unexpected(snapshot.error());

  static const json::Value none;
  const json::Value* sync = host::member(*snapshot, "sync");
  std::map<std::string, std::string> names;
  const auto& cloud = list_of(sync ? *sync : none, "cloud");
  auto it = cloud.begin();
  while (auto named = next_named_skill(it, cloud.end())) names[named->first] = named->second;

  std::string text;
  json::Value entries = json::Value::array();
  json::Value unread = json::Value::array();
  std::vector<std::string> warnings;
  for (const auto& skill : list_of(sync ? *sync : none, "skills")) {
    const json::Value* id = host::member(skill, "skillId");
    if (!id || !id->is_string()) continue;
    const std::string& skill_id = id->as_string();
    const auto found = names.find(skill_id);
    const std::string name = found == names.end() ? std::string(kUnnamed) : found->second;

    auto conflicts = all_conflicts(client, skill_id);
    if (!conflicts) {
      warnings.push_back(zevaved_contracts::fill(kCouldNotRead, {name, skill_id, conflicts.error().text()}));
      continue;
    }
    if (conflicts->empty()) continue;
    text += render::shown(name) + " (" + render::shown(skill_id) + ")\n";
    json::Value list = json::Value::array();
    for (auto& conflict : *conflicts) {
      text += "  " + shown_of(conflict, "conflictId") + " " + render::padded(shown_of(conflict, "status"), 10) +
              " kept until " + shown_of(conflict, "retainUntil") + "\n";
      list.push(std::move(conflict));
    }
    json::Value entry = json::Value::object();
    entry.add("skillId", skill_id).add("conflicts", std::move(list));
    entries.push(std::move(entry));
  }

  if (!entries.as_array().empty()) text += kKeepAVersion;
  else if (!warnings.empty()) text += kNoneReadable;
  else text += kNoConflicts;
  for (auto& warning : warnings) {
    text += "Note: " + render::shown(warning) + "\n";
    unread.push(std::move(warning));
  }
  json::Value out = json::Value::object();
  out.add("skills", std::move(entries)).add("unread", std::move(unread));
  return Output{std::move(text), std::move(out)};
}

}  // namespace everyday

}  // namespace zevaved_cli

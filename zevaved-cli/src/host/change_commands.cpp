// apply, roots add and library recovery: turning a reviewed change into
// action, approving a library root and finishing interrupted library changes,
// each one request to the host.
#include "host_commands.h"

#include "../main/render.h"
#include "zevaved_cli/everyday.h"
#include "zevaved_contracts/text.h"

namespace zevaved_cli::host {

namespace json = zevaved_contracts::json;

namespace {

constexpr std::string_view kInstalled = "Installed into {}\n";
constexpr std::string_view kQueued = "Queued for upload as {}; it is sent on the next sync (zevaved sync once).\n";
constexpr std::string_view kApplied = "Applied.\n";
constexpr std::string_view kApprovedRoot = "Approved library root {}\n";
constexpr std::string_view kNoInterruptedChanges = "No interrupted library changes\n";
constexpr std::string_view kRecoveryFinished = "Recovery finished";
constexpr std::string_view kKeptAt = "Kept what was at {} in {}\n";
constexpr std::string_view kNothingSetAside = "Nothing was set aside: what is at {} stays as it is\n";
constexpr std::string_view kFinishUndoing = "Run `zevaved library recovery run` to finish undoing\n";

}  // namespace

const json::Value* member(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

// A member's text; anything but a string reads as empty.
std::string text_of(const json::Value& value, std::string_view key) {
  const json::Value* m = member(value, key);
  return m && m->is_string() ? m->as_string() : std::string();
}

// A string member's text; none when it is missing or no string.
std::optional<std::string_view> string_member(const json::Value& value, std::string_view key) {
  const json::Value* m = member(value, key);
  if (!m || !m->is_string()) return std::nullopt;
  return std::string_view(m->as_string());
}

// The elements of an array member; a missing list or a non-array is empty.
const std::vector<json::Value>& list_of(const json::Value& value, std::string_view key) {
  static const std::vector<json::Value> none;
  const json::Value* m = member(value, key);
  return m && m->is_array() ? m->as_array() : none;
}

json::Value params_of(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  json::Value params = json::Value::object();
  for (const auto& [key, value] : members) params.add(std::string(key), value);
  return params;
}

CommandResult apply_review(Client& client, std::string_view token) {
  auto result = call(client, "operation.apply", params_of({{"reviewToken", token}}));
  if (!result) return std::unexpected(result.error());
  std::string text;
  if (const json::Value* installed = member(*result, "installed"); installed && installed->is_string())
    text = zevaved_contracts::fill(kInstalled, {render::shown(installed->as_string())});
  else if (const json::Value* queued = member(*result, "queued"); queued && *queued == json::Value(true))
    text = zevaved_contracts::fill(kQueued, {render::shown(text_of(*result, "skillId"))});
  else
    text = kApplied;
  return Output{std::move(text), std::move(*result)};
}

CommandResult library_recovery(Client& client) {
  auto result = call(client, "recovery.list", json::Value::object());
  if (!result) return std::unexpected(result.error());
  std::string text;
  for (const auto& journal : list_of(*result, "libraryJournals")) {
    text += render::shown(text_of(journal, "journalId")) + " " + render::shown(text_of(journal, "title")) + "\n";
    for (const auto& path : list_of(journal, "paths"))
      text += "  " + (path.is_string() ? render::shown(path.as_string()) : std::string()) + "\n";
  }
  if (text.empty()) text = kNoInterruptedChanges;
  return Output{std::move(text), std::move(*result)};
}

CommandResult apply_command(Client& client, const std::vector<std::string>& words, const Options&) {
  return apply_review(client, words[1]);
}

CommandResult roots_add_command(Client& client, const std::vector<std::string>& words, const Options&) {
  auto path = absolute_path(words[2]);
  if (!path) return std::unexpected(path.error());
  auto result = call(client, "roots.add", params_of({{"path", *path}}));
  if (!result) return std::unexpected(result.error());
  std::string text = zevaved_contracts::fill(kApprovedRoot, {render::shown(text_of(*result, "path"))});
  return Output{std::move(text), std::move(*result)};
}

CommandResult library_recovery_command(Client& client, const std::vector<std::string>&, const Options&) {
  return library_recovery(client);
}

// Each change undone follows on a line of its own, so that what was kept
// aside, and where, is told and not only in --json.
CommandResult library_recovery_run_command(Client& client, const std::vector<std::string>&, const Options&) {
  auto result = call(client, "recovery.run", json::Value::object());
  if (!result) return std::unexpected(result.error());
  std::string text = std::string(kRecoveryFinished) + "\n";
  for (const auto& line : list_of(*result, "libraryJournals"))
    if (line.is_string()) text += "  " + render::shown(line.as_string()) + "\n";
  return Output{std::move(text), std::move(*result)};
}

// The path goes as typed: the host names the path its journal recorded.
// Each thing set aside is told with the place it now lies in.
CommandResult library_recovery_keep_command(Client& client, const std::vector<std::string>& words, const Options&) {
  auto result = call(client, "recovery.keepCurrent", params_of({{"journalId", words[3]}, {"path", words[4]}}));
  if (!result) return std::unexpected(result.error());
  std::string text;
  for (const auto& kept : list_of(*result, "kept"))
    text += zevaved_contracts::fill(kKeptAt, {render::shown(text_of(kept, "from")), render::shown(text_of(kept, "keptAt"))});
  if (text.empty()) text = zevaved_contracts::fill(kNothingSetAside, {render::shown(words[4])});
  return Output{text + std::string(kFinishUndoing), std::move(*result)};
}

}  // namespace zevaved_cli::host

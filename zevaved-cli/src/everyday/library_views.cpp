// `library list` and `library show`: the everyday read-only views of the
// library, built from the host's replies alone.
#include <algorithm>

#include "../host/host_commands.h"
#include "../main/render.h"
#include "zevaved_cli/everyday.h"
#include "zevaved_cli/host.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/names/text.h"

namespace zevaved_cli::everyday {

namespace json = zevaved_contracts::json;
using host::member;
using host::string_member;
using render::shown;
using zevaved_core::Error;

namespace {

constexpr std::string_view kProjectPrefix = "Project \xC2\xB7 ";
constexpr std::size_t kFilesShown = 8;

std::string text_or_unknown(const json::Value& value, std::string_view key) {
  return std::string(string_member(value, key).value_or("?"));
}

bool array_holds(const json::Value& value, std::string_view key, std::string_view text) {
  const json::Value* list = member(value, key);
  if (!list || !list->is_array()) return false;
  return std::ranges::any_of(list->as_array(), [&](const json::Value& v) { return v.is_string() && v.as_string() == text; });
}

// A cell is padded to the columns the terminal shows, so that a wide or a
// combining character does not shift the rest of its row.
void pad(std::string& out, std::string_view cell, std::size_t width) {
  out += cell;
  const std::size_t used = json::display_width(cell);
  if (used < width) out.append(width - used, ' ');
  out += "  ";
}

// A folder's parent and its last component, when that component is a name
// (not the root, "." or ".."); a trailing "/" makes no difference. A folder
// of one component has the empty parent.
struct FolderParts {
  std::string parent;
  std::string name;
};
std::optional<FolderParts> folder_parts(std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  const std::size_t slash = folder.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  std::string parent;
  if (slash != std::string_view::npos) parent = slash == 0 ? "/" : std::string(folder.substr(0, slash));
  return FolderParts{std::move(parent), zevaved_contracts::utf8_lossy(last)};
}

bool named(const json::Value& skill, std::string_view operand) {
  if (auto name = string_member(skill, "name"); name && zevaved_contracts::ascii_iequals(*name, operand)) return true;
  auto folder = string_member(skill, "folder");
  if (!folder) return false;
  auto parts = folder_parts(*folder);
  return parts && zevaved_contracts::ascii_iequals(parts->name, operand);
}

// Whether a listing warning ("{folder}: {why}") is about a folder whose last
// component is `operand`, compared as `named` compares.
bool warns_of(std::string_view warning, std::string_view operand) {
  for (std::size_t colon = warning.find(": "); colon != std::string_view::npos; colon = warning.find(": ", colon + 1))
    if (auto parts = folder_parts(warning.substr(0, colon)); parts && zevaved_contracts::ascii_iequals(parts->name, operand))
      return true;
  return false;
}

// A line "Note: {}" for each listing warning of the reply.
std::string notes(const json::Value& reply) {
  std::string text;
  if (const json::Value* warnings = member(reply, "warnings"); warnings && warnings->is_array())
    for (const auto& w : warnings->as_array())
      if (w.is_string()) text += "Note: " + shown(w.as_string()) + "\n";
  return text;
}

// The snapshot, or null when it cannot be had: the views do without it.
json::Value snapshot_or_null(host::Client& client) {
  auto snapshot = host::status_snapshot(client);
  return snapshot ? std::move(*snapshot) : json::Value();
}

// The host answers `library.list` in pages; the views work on the whole
// listing, presented as one reply.
std::expected<json::Value, Error> list_every_page(host::Client& client) {
  static const std::vector<std::string_view> skills[] = {{"skills"}};
  return host::call_every_page(client, "library.list", json::Value::object(), skills);
}

// A word as a POSIX shell reads it back unchanged: as it is when it holds
// only characters no shell treats specially, else in single quotes (a quote
// inside written as '\''), so that a hint can be pasted as it is shown.
std::string shell_word(std::string_view word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_./:@%+=,-").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// `sync enroll`'s two operands for the hint, "--" in front when one would
// read as an option.
std::string enroll_operands(std::string_view root, std::string_view name) {
  const bool option_like = root.starts_with('-') || name.starts_with('-');
  return std::string(option_like ? "-- " : "") + shell_word(root) + " " + shell_word(name);
}

}  // namespace

SyncStatuses sync_statuses(const json::Value& snapshot) {
  SyncStatuses out;
  const json::Value* sync = member(snapshot, "sync");
  const json::Value* skills = sync ? member(*sync, "skills") : nullptr;
  if (!skills || !skills->is_array()) return out;
  for (const auto& entry : skills->as_array()) {
    auto id = string_member(entry, "skillId");
    if (!id) continue;
    out[std::string(*id)] = std::string(string_member(entry, "status").value_or("synced"));
  }
  return out;
}

std::string agents_label(const json::Value& skill) {
  const bool claude = array_holds(skill, "agents", "claude"), codex = array_holds(skill, "agents", "codex");
  if (claude && codex) return "Claude, Codex";
  if (claude) return "Claude";
  if (codex) return "Codex";
  return "none";
}

std::string place_label(const json::Value& skill) {
  const std::optional<std::string_view> managed = string_member(skill, "managed");
  if (managed == "collection") return "Group collection";
  if (managed == "builtin") return "Built in";
  if (managed == "plugin") {
    const json::Value* plugin = member(skill, "plugin");
    const std::string label = "Plugin " + std::string(plugin ? string_member(*plugin, "label").value_or("") : "");
    return std::string(zevaved_core::manage::text::trim(label));
  }
  const json::Value* sources = member(skill, "browsingSources");
  if (!sources || !sources->is_array()) return "Your library";
  for (const auto& source : sources->as_array()) {
    if (!source.is_string() || !source.as_string().starts_with(kProjectPrefix)) continue;
    const json::Value* scopes = member(skill, "scopes");
    if (scopes && scopes->is_array() && !array_holds(skill, "scopes", "User"))
      return "Project " + source.as_string().substr(kProjectPrefix.size());
    return "Your library";
  }
  return "Your library";
}

std::string sync_label(const json::Value& skill, const SyncStatuses& statuses) {
  if (auto managed = string_member(skill, "managed"); managed && *managed != "none") return "-";
  auto cloud = string_member(skill, "cloudSkillId");
  if (!cloud) return "not synced";
  auto found = statuses.find(*cloud);
  return found == statuses.end() ? "synced" : found->second;
}

void table_row(std::string& out, const ColumnWidths& widths, std::string_view name, std::string_view agents,
               std::string_view place, std::string_view sync) {
  pad(out, name, widths.name);
  pad(out, agents, widths.agents);
  pad(out, place, widths.place);
  out += sync;
  out += '\n';
}

CommandResult library_list(host::Client& client, bool as_text) {
  if (!as_text) {
    // Printed as JSON, the skills are passed on as the host wrote them.
    auto reply = host::call_every_page_written(client, "library.list", json::Value::object(), "skills");
    if (!reply) return std::unexpected(reply.error());
    return Output{std::string(), std::move(*reply)};
  }
  auto reply = list_every_page(client);
  if (!reply) return std::unexpected(reply.error());
  const SyncStatuses statuses = sync_statuses(snapshot_or_null(client));

  const json::Value* skills = member(*reply, "skills");
  if (!skills || !skills->is_array() || skills->as_array().empty()) {
    const std::string home(string_member(*reply, "libraryHome").value_or("~"));
    const std::string home_shown = shown(home);
    // A folder the listing left out is named even when it left out all.
    return Output{zevaved_contracts::fill(NO_SKILLS_TEXT, {home_shown, home_shown, home_shown}) + notes(*reply),
                  std::move(*reply)};
  }

  struct Row {
    std::string name, agents, place, sync;
  };
  std::vector<Row> rows;
  ColumnWidths widths{4, 6, 5};
  for (const auto& skill : skills->as_array()) {
    // The name, a plugin's label and a sync status are outside text.
    Row row{shown(text_or_unknown(skill, "name")), agents_label(skill), shown(place_label(skill)),
            shown(sync_label(skill, statuses))};
    widths.name = std::max(widths.name, json::display_width(row.name));
    widths.agents = std::max(widths.agents, json::display_width(row.agents));
    widths.place = std::max(widths.place, json::display_width(row.place));
    rows.push_back(std::move(row));
  }
  std::string text;
  table_row(text, widths, "Name", "Agents", "Where", "Sync");
  for (const auto& row : rows) table_row(text, widths, row.name, row.agents, row.place, row.sync);
  text += '\n';
  const std::size_t count = rows.size();
  text += zevaved_contracts::fill(SKILL_COUNT_TEXT, {std::to_string(count), count == 1 ? "" : "s"});
  text += notes(*reply);
  return Output{std::move(text), std::move(*reply)};
}

CommandResult library_show(host::Client& client, std::string_view operand) {
  auto reply = list_every_page(client);
  if (!reply) return std::unexpected(reply.error());
  const json::Value* listed = member(*reply, "skills");
  const json::Array none;
  const json::Array& candidates = listed && listed->is_array() ? listed->as_array() : none;

  const json::Value* skill = nullptr;
  for (const auto& candidate : candidates)
    if (string_member(candidate, "id") == operand) {
      skill = &candidate;
      break;
    }
  if (!skill) {
    std::vector<const json::Value*> matches;
    for (const auto& candidate : candidates)
      if (named(candidate, operand)) matches.push_back(&candidate);
    if (matches.empty()) {
      // A folder of that name that the listing left out says why.
      std::string message = zevaved_contracts::fill(NO_SKILL_NAMED_TEXT, {operand});
      if (const json::Value* warnings = member(*reply, "warnings"); warnings && warnings->is_array())
        for (const auto& w : warnings->as_array())
          if (w.is_string() && warns_of(w.as_string(), operand))
            message += zevaved_contracts::fill(NOT_LISTED_TEXT, {w.as_string()});
      return std::unexpected(Error::invalid_input(std::move(message)));
    }
    if (matches.size() > 1) {
      std::string message = zevaved_contracts::fill(SKILLS_NAMED_TEXT, {std::to_string(matches.size()), operand});
      for (std::size_t i = 0; i < matches.size(); ++i) {
        if (i) message += '\n';
        message += "  " + text_or_unknown(*matches[i], "id") + "  (" + text_or_unknown(*matches[i], "folder") + ")";
      }
      return std::unexpected(Error::invalid_input(std::move(message)));
    }
    skill = matches.front();
  }

  const SyncStatuses statuses = sync_statuses(snapshot_or_null(client));
  json::Value read_params = json::Value::object();
  const json::Value* id = member(*skill, "id");
  read_params.add("id", id ? *id : json::Value());
  auto read = host::call(client, "library.read", std::move(read_params));
  const json::Value read_reply = read ? std::move(*read) : json::Value();
  // Each path as shown; a file that could not be read carries the reason.
  std::vector<std::string> paths;
  const json::Value* files = member(read_reply, "files");
  if (files && files->is_array())
    for (const auto& file : files->as_array()) {
      auto path = string_member(file, "path");
      if (!path) continue;
      std::string entry = shown(*path);
      if (auto unreadable = string_member(file, "unreadable"))
        entry += zevaved_contracts::fill(UNREADABLE_FILE_TEXT, {shown(*unreadable)});
      paths.push_back(std::move(entry));
    }

  const std::string folder = text_or_unknown(*skill, "folder");
  const std::string sync = sync_label(*skill, statuses);
  std::string text = shown(text_or_unknown(*skill, "name")) + "\n";
  if (auto summary = string_member(*skill, "summary"); summary && !summary->empty()) text += "  " + shown(*summary) + "\n";
  text += "  Folder: " + shown(folder) + "\n";
  text += "  Agents: " + agents_label(*skill) + "\n";
  text += "  Where: " + shown(place_label(*skill)) + "\n";
  text += "  Sync: " + shown(sync) + "\n";
  if (const json::Value* source = member(*skill, "source"))
    if (auto kind = string_member(*source, "kind")) text += "  Came from: " + shown(*kind) + "\n";
  if (!paths.empty()) {
    text += "  Files: ";
    for (std::size_t i = 0; i < std::min(paths.size(), kFilesShown); ++i) text += (i ? ", " : "") + paths[i];
    if (paths.size() > kFilesShown) text += " and " + std::to_string(paths.size() - kFilesShown) + " more";
    text += "\n";
  }
  text += "  ID: " + shown(text_or_unknown(*skill, "id")) + "\n";
  if (sync == "not synced")
    if (auto parts = folder_parts(folder))
      text += zevaved_contracts::fill(SYNC_HINT_TEXT, {shown(enroll_operands(parts->parent, parts->name))}) + "\n";

  json::Value out = json::Value::object();
  const json::Value* read_files = member(read_reply, "files");
  out.add("files", read_files ? *read_files : json::Value()).add("skill", *skill);
  return Output{std::move(text), std::move(out)};
}

}  // namespace zevaved_cli::everyday

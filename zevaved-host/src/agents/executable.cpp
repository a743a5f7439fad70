// Where the agents' tools are: the user's choice alone when there is one,
// otherwise the first executable file on the search path.
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "path_variable.h"
#include "zevaved_contracts/text.h"
#include "zevaved_host/agents.h"
#include "zevaved_host/profile.h"

namespace zevaved_host::agents {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using service::RpcError;

namespace {

// A regular file with at least one execute bit, links followed.
bool runnable_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

const json::Value* user_choice(const json::Value& setting, Agent agent) {
  if (!setting.is_object()) return nullptr;
  const json::Value* v = setting.find(agent.wire_name());
  return v && v->is_string() ? v : nullptr;
}

// The folders searched for a tool, in order, before skipping the unusable.
std::vector<std::string> search_folders() {
  std::vector<std::string> folders = detail::path_variable_entries();
  const char* home = std::getenv("HOME");
  folders.push_back(home ? (fs::path(home) / ".local/bin").string() : ".local/bin");
  for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) folders.emplace_back(fixed);
  return folders;
}

}  // namespace

std::expected<fs::path, RpcError> executable(Agent agent, const json::Value& setting) {
  if (const json::Value* chosen = user_choice(setting, agent)) {
    const std::string& path = chosen->as_string();
    if (path.starts_with('/') && runnable_file(path)) return fs::path(path);
    return std::unexpected(RpcError(service::code::AGENT_UNAVAILABLE, std::string(CHOOSE_EXECUTABLE_TEXT)));
  }
  for (const auto& folder : search_folders()) {
    if (!folder.starts_with('/')) continue;
    fs::path candidate = fs::path(folder) / agent.wire_name();
    if (runnable_file(candidate)) return candidate;
  }
  return std::unexpected(RpcError(service::code::AGENT_UNAVAILABLE,
                                  zevaved_contracts::fill(TOOL_NOT_FOUND_TEXT, {agent.display_name()})));
}

json::Value executables_json(const json::Value& setting) {
  json::Value out = json::Value::object();
  for (Agent agent : {Agent::Claude, Agent::Codex}) {
    auto found = executable(agent, setting);
    json::Value entry = json::Value::object();
    entry.add("overridden", user_choice(setting, agent) != nullptr)
        .add("path", found ? json::Value(profile::path_text(*found)) : json::Value());
    out.add(std::string(agent.wire_name()), std::move(entry));
  }
  return out;
}

std::unique_lock<std::mutex> codex_configuration() {
  static std::mutex lock;
  return std::unique_lock(lock);
}

std::unique_lock<std::mutex> executables_setting() {
  static std::mutex lock;
  return std::unique_lock(lock);
}

}  // namespace zevaved_host::agents

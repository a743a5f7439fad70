// Repair actions and findings: their texts and JSON forms, and the path
// arithmetic the setup checks share.
#include <algorithm>

#include "../names/paths.h"
#include "../names/text.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_core/setup/setup.h"
#include "zevaved_platform/error.h"
#include "zevaved_contracts/utf8.h"

namespace zevaved_core::manage::setup {

namespace json = zevaved_contracts::json;

namespace {

constexpr std::string_view kCreateFolder = "Create folder: {}";
constexpr std::string_view kLinkTo = "Link {} → {}";
constexpr std::string_view kRemoveLinkOnly = "Remove link only: {}";
constexpr std::string_view kMoveTo = "Move {} → {}";
constexpr std::string_view kKeepAvailable = "Keep {} available to {}";
constexpr std::string_view kBothAgents = "Claude and Codex";
constexpr std::string_view kNoAgent = "no agent";
constexpr std::string_view kResolvesOutside = " {} resolves to {}, outside the library home, so it is not changed here.";

bool utf8(const fs::path& p) { return zevaved_contracts::valid_utf8(p.native()); }

std::string_view agents_text(bool claude, bool codex) {
  if (claude && codex) return kBothAgents;
  if (claude) return kClaude;
  if (codex) return kCodex;
  return kNoAgent;
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

bool PathLess::operator()(const fs::path& a, const fs::path& b) const {
  return paths::components(a) < paths::components(b);
}

fs::path normalize_lexically(const fs::path& path) {
  std::vector<std::string> kept;
  bool absolute = false;
  const std::string& s = path.native();
  std::size_t i = 0;
  while (i <= s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    if (j == 0) {
      // A root component restarts at "/".
      kept.clear();
      absolute = true;
    } else {
      const std::string part = s.substr(i, j - i);
      if (part.empty() || part == ".") {
      } else if (part == "..") {
        if (!kept.empty()) kept.pop_back();
      } else {
        kept.push_back(part);
      }
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out.push_back('/');
    out += kept[k];
  }
  return fs::path(out);
}

std::string_view SetupAction::kind() const {
  return std::visit(Overloaded{
                        [](const action::Directory&) { return std::string_view("directory"); },
                        [](const action::Link&) { return std::string_view("link"); },
                        [](const action::Unlink&) { return std::string_view("unlink"); },
                        [](const action::Move&) { return std::string_view("move"); },
                        [](const action::Availability&) { return std::string_view("availability"); },
                    },
                    value);
}

std::string SetupAction::description() const {
  return std::visit(Overloaded{
                        [](const action::Directory& a) { return text::fill(kCreateFolder, {zevaved_platform::display_path(a.path)}); },
                        [](const action::Link& a) { return text::fill(kLinkTo, {zevaved_platform::display_path(a.link), zevaved_platform::display_path(a.target)}); },
                        [](const action::Unlink& a) { return text::fill(kRemoveLinkOnly, {zevaved_platform::display_path(a.link)}); },
                        [](const action::Move& a) { return text::fill(kMoveTo, {zevaved_platform::display_path(a.from), zevaved_platform::display_path(a.to)}); },
                        [](const action::Availability& a) {
                          const std::string name = zevaved_contracts::utf8_lossy(paths::file_name(a.folder).value_or(""));
                          return text::fill(kKeepAvailable, {name, agents_text(a.claude, a.codex)});
                        },
                    },
                    value);
}

json::Value SetupAction::to_json() const {
  std::vector<std::pair<std::string_view, const fs::path*>> fields;
  std::visit(Overloaded{
                 [&](const action::Directory& a) { fields = {{"path", &a.path}}; },
                 [&](const action::Link& a) { fields = {{"link", &a.link}, {"target", &a.target}}; },
                 [&](const action::Unlink& a) { fields = {{"link", &a.link}}; },
                 [&](const action::Move& a) { fields = {{"from", &a.from}, {"to", &a.to}}; },
                 [&](const action::Availability& a) { fields = {{"folder", &a.folder}}; },
             },
             value);
  json::Value out = json::Value::object();
  const bool writable = std::all_of(fields.begin(), fields.end(), [](const auto& f) { return utf8(*f.second); });
  if (writable) {
    out.add("action", kind());
    for (const auto& [key, path] : fields) out.add(std::string(key), path->native());
    if (const auto* a = std::get_if<action::Availability>(&value)) {
      json::Value agents = json::Value::object();
      agents.add("claude", a->claude);
      agents.add("codex", a->codex);
      out.add("agents", std::move(agents));
    }
  }
  out.add("description", description());
  return json::canonical(out);
}

bool SetupAction::same_as(const SetupAction& other) const {
  if (value.index() != other.value.index()) return false;
  return std::visit(Overloaded{
                        [&](const action::Directory& a) {
                          return paths::same(a.path, std::get<action::Directory>(other.value).path);
                        },
                        [&](const action::Link& a) {
                          const auto& b = std::get<action::Link>(other.value);
                          return paths::same(a.link, b.link) && paths::same(a.target, b.target);
                        },
                        [&](const action::Unlink& a) {
                          return paths::same(a.link, std::get<action::Unlink>(other.value).link);
                        },
                        [&](const action::Move& a) {
                          const auto& b = std::get<action::Move>(other.value);
                          return paths::same(a.from, b.from) && paths::same(a.to, b.to);
                        },
                        [&](const action::Availability& a) {
                          const auto& b = std::get<action::Availability>(other.value);
                          return paths::same(a.folder, b.folder) && a.claude == b.claude && a.codex == b.codex;
                        },
                    },
                    value);
}

json::Value Finding::to_json() const {
  json::Value actions_json = json::Value::array();
  for (const auto& a : actions) actions_json.push(a.to_json());
  json::Value out = json::Value::object();
  out.add("actions", std::move(actions_json));
  if (utf8(path)) {
    out.add("id", id);
    out.add("kind", kind);
    out.add("message", message);
    out.add("path", path.native());
    out.add("repairable", repairable);
    out.add("optional", optional);
  }
  return json::canonical(out);
}

bool SetupHealth::healthy() const {
  return std::all_of(findings.begin(), findings.end(), [](const Finding& f) { return f.optional; });
}

Finding confine_to_home(Finding finding, const fs::path& home_anchor, const fs::path& path) {
  if (!finding.repairable) return finding;
  const fs::path resolved = ops::resolve_path(path);
  if (paths::starts_with(resolved, home_anchor)) return finding;
  finding.repairable = false;
  finding.actions.clear();
  finding.message += text::fill(kResolvesOutside, {zevaved_platform::display_path(path), zevaved_platform::display_path(resolved)});
  return finding;
}

std::vector<SetupAction> shared_skill_links(const std::set<std::string>& left_out, const fs::path& claude_root,
                                            const std::vector<SharedSkill>& shared) {
  std::vector<SetupAction> links;
  for (const auto& [name, folder] : shared) {
    if (left_out.contains(name)) continue;
    links.push_back({action::Link{claude_root / name, folder}});
  }
  return links;
}

}  // namespace zevaved_core::manage::setup

// Plugin previews read from a folder on this computer, the skills they
// include and the library skills they overlap.
#include "ruroz_skill_core/plugin_preview.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <utility>

#include "zevaved_contracts/utf8.h"
#include "zevaved_platform/root.h"

namespace fs = std::filesystem;
namespace zp = zevaved_platform;

namespace ruroz {

namespace {

// A path relative to the plugin folder, and the label it adds when it exists.
constexpr std::array<std::pair<const char*, const char*>, 9> kComponents{{
    {"skills", "Skills"},
    {"hooks", "Hooks"},
    {".mcp.json", "MCP servers"},
    {"scripts", "Scripts"},
    {"commands", "Commands"},
    {"agents", "Subagents"},
    {"hooks.json", "Hooks"},
    {".app.json", "App connections"},
    {".lsp.json", "Language servers"},
}};
constexpr std::array kSkippedFolders{"node_modules", "vendor", ".git"};
// Read by name after the walk, which never enters hidden folders.
constexpr std::array kManifests{".claude-plugin/plugin.json", ".codex-plugin/plugin.json", ".mcp.json",
                                "hooks/hooks.json"};

std::string lowered(const std::string& name) { return QString::fromStdString(name).toLower().toStdString(); }

bool documentName(const std::string& name) {
  const std::string n = lowered(name);
  return n == "skill.md" || n == "readme.md";
}

bool skippedFolder(const std::string& name) {
  return std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) != kSkippedFolders.end();
}

// The path with its links resolved as far as it exists; nothing on failure.
std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  auto r = fs::weakly_canonical(p, ec);
  if (ec) return std::nullopt;
  return r;
}

// Valid UTF-8 text of a regular file of at most the size limit; the read
// refuses a file whose reported size is past the limit and never reads more
// than that size, so a file of unknown or changing size cannot run it long.
std::optional<std::string> textAt(const zp::Root& root, std::string_view rel,
                                  std::uint64_t limit = PluginPreview::kMaxFileBytes) {
  auto content = root.read_file(rel, limit);
  if (!content || !zevaved_contracts::valid_utf8(content->bytes)) return std::nullopt;
  return std::move(content->bytes);
}

// The walk over the visible entries, each folder in name order so that the
// documents found within the limits do not depend on the order the system
// lists a folder in. Links are never followed or collected.
class DocumentWalk final : public zp::TreeVisitor {
 public:
  struct Found {
    std::string path;                 // relative to the plugin folder
    std::optional<std::string> text;  // none when it could not be read as text
  };

  explicit DocumentWalk(const fs::path& rootPath) : rootPath_(rootPath) {}

  zp::Result<zp::Visit> entry(const zp::VisitedFolder& folder, const zp::ListEntry& e) override {
    if (e.name.starts_with('.')) return zp::Visit::Skip;  // hidden entries are not part of the walk
    if (looked_ == PluginPreview::kMaxEntries || found_.size() == PluginPreview::kMaxDocuments) return zp::Visit::Stop;
    ++looked_;
    if (S_ISLNK(e.mode)) return zp::Visit::Skip;
    if (e.kind.is_directory()) {
      if (skippedFolder(e.name)) return zp::Visit::Skip;
      // A folder that cannot be entered is passed over, not a reason to fail.
      if (::access((rootPath_ / folder.path(e.name)).c_str(), R_OK | X_OK) != 0) return zp::Visit::Skip;
      return zp::Visit::Descend;
    }
    if (!documentName(e.name)) return zp::Visit::Skip;
    std::optional<std::string> text;
    if (e.kind.is_file()) {
      auto content = folder.read_file(e.name, PluginPreview::kMaxFileBytes);
      // Over the size limit: never collected, so it takes no document's place.
      if (!content && content.error().kind() == zp::Error::Kind::Unsupported) return zp::Visit::Skip;
      if (content && zevaved_contracts::valid_utf8(content->bytes)) text = std::move(content->bytes);
    }
    found_.push_back({folder.path(e.name), std::move(text)});
    return zp::Visit::Skip;
  }

  std::vector<Found> take() { return std::move(found_); }

 private:
  const fs::path& rootPath_;
  std::size_t looked_ = 0;
  std::vector<Found> found_;
};

}  // namespace

std::expected<PluginPreview, LibraryError> PluginPreview::read(const fs::path& folder) {
  PluginPreview preview;
  std::error_code ec;
  const fs::path rootPath = fs::canonical(folder, ec);
  if (ec) return preview;

  for (const auto& [path, label] : kComponents) {
    if (!fs::exists(rootPath / path, ec)) continue;
    if (std::find(preview.components.begin(), preview.components.end(), label) == preview.components.end())
      preview.components.emplace_back(label);
  }

  auto root = zp::Root::open(rootPath);
  if (!root) return preview;
  DocumentWalk walk(rootPath);
  if (auto walked = root->visit("", walk); !walked) return std::unexpected(LibraryError{walked.error().text()});
  auto found = walk.take();
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  for (auto& f : found)
    if (f.text) preview.documents.push_back({rootPath / f.path, std::move(*f.text), f.path});

  const std::string prefix = rootPath.string() + "/";
  for (const char* name : kManifests) {
    const fs::path location = rootPath / name;
    // A manifest may link to a file inside the plugin, never outside it.
    const auto real = resolved(location);
    if (!real || !real->string().starts_with(prefix)) continue;
    if (auto text = textAt(*root, real->string().substr(prefix.size())))
      preview.documents.push_back({location, std::move(*text), name});
  }
  return preview;
}

std::expected<PluginPreview, LibraryError> PluginPreview::read(const AgentPlugin& plugin, const fs::path& home) {
  if (plugin.installed && plugin.agent == AgentTool::codex) {
    const std::string name = plugin.selector.substr(0, plugin.selector.find('@'));
    const fs::path cache = home / (".codex/plugins/cache/" + plugin.marketplace() + "/" + name + "/" + plugin.version);
    std::error_code ec;
    if (fs::exists(cache, ec)) return read(cache);
  }
  if (plugin.localPath.starts_with('/')) return read(fs::path(plugin.localPath));
  return PluginPreview{};
}

std::vector<IncludedPluginSkill> PluginPreview::includedSkills() const {
  std::vector<IncludedPluginSkill> out;
  for (const auto& d : documents) {
    if (lowered(d.file.filename().string()) != "skill.md") continue;
    auto m = Library::metadata(d.text);
    if (m.name && m.description && !m.name->empty() && !m.description->empty())
      out.push_back({*m.name, *m.description, d});
  }
  return out;
}

std::vector<SkillOverlap> PluginPreview::overlaps(const std::vector<Skill>& skills, const fs::path& shared) const {
  const std::string prefix = resolved(shared).value_or(shared).string() + "/";
  std::vector<std::pair<const Skill*, fs::path>> candidates;
  for (const auto& s : skills) {
    if (s.managed) continue;
    if (auto real = resolved(s.file); real && real->string().starts_with(prefix)) candidates.emplace_back(&s, *real);
  }
  std::vector<SkillOverlap> out;
  for (const auto& included : includedSkills()) {
    const QString name = QString::fromStdString(included.name);
    std::optional<QString> pluginText;
    for (const auto& [skill, real] : candidates) {
      if (QString::compare(name, QString::fromStdString(skill->name), Qt::CaseInsensitive) != 0) continue;
      if (!pluginText)
        pluginText = QString::fromStdString(included.document.text).normalized(QString::NormalizationForm_C);
      // A plugin document holds at most kMaxFileBytes; its decomposed form
      // takes at most three times as many, so no larger local file can equal it.
      std::optional<std::string> local;
      if (auto folder = zp::Root::open(real.parent_path()))
        local = textAt(*folder, real.filename().string(), 3 * PluginPreview::kMaxFileBytes);
      const bool identical =
          local && QString::fromStdString(*local).normalized(QString::NormalizationForm_C) == *pluginText;
      out.push_back({included, *skill, identical});
    }
  }
  return out;
}

}  // namespace ruroz

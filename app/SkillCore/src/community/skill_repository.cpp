// Normalising what the user types into a repository, the built-in lists and
// the store of the user's list.
#include "ruroz_skill_core/community/skill_repository.h"

#include <QString>
#include <QUrl>

#include "ruroz_skill_core/community/network_request.h"
#include "ruroz_skill_core/app_file.h"

namespace ruroz {

namespace {

std::string replacedAll(std::string text, std::string_view what) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
  return text;
}

QStringList slashPieces(const QString& text) { return text.split('/', Qt::SkipEmptyParts); }

bool repositoryCharacters(const QString& piece) {
  for (const char32_t c : piece.toUcs4())
    if (!QChar::isLetterOrNumber(c) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

std::expected<std::vector<SkillRepository>, std::string> decodeRepositories(std::string_view bytes) {
  auto value = JSONValue::parse(bytes);
  if (!value) return std::unexpected(value.error());
  const auto* elements = value->asArray();
  if (!elements) return std::unexpected(std::string("not a JSON array"));
  std::vector<SkillRepository> out;
  for (const auto& e : *elements) {
    auto repository = SkillRepository::read(e);
    if (!repository)
      return std::unexpected("unexpected [" + std::to_string(out.size()) + "]." + repository.error().path);
    out.push_back(std::move(*repository));
  }
  return out;
}

AppFile file(const std::filesystem::path& support) {
  return AppFile(support, "SkillRepositories.json", [](std::string_view bytes) -> std::optional<std::string> {
    if (auto d = decodeRepositories(bytes); !d) return d.error();
    return std::nullopt;
  });
}

}  // namespace

std::string SkillRepository::webPrefix() { return network::gitHubWebOrigin() + "/"; }

std::expected<SkillRepository, LibraryError> SkillRepository::from(std::string_view typed, bool enabled) {
  const auto enter = [] { return std::unexpected(LibraryError{std::string(kEnterRepository)}); };
  const auto invalid = [] { return std::unexpected(LibraryError{std::string(kInvalidRepository)}); };
  QString text = QString::fromUtf8(typed.data(), static_cast<qsizetype>(typed.size())).trimmed();
  if (!text.contains("://")) text = QString::fromStdString(webPrefix()) + text;
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid()) return enter();
  const QUrl web(QString::fromStdString(network::gitHubWebOrigin()));
  // The scheme as typed: "HTTPS://" is not the canonical form.
  if (!text.startsWith(web.scheme() + "://") || url.scheme() != web.scheme() || url.host() != web.host())
    return enter();
  if (!url.userInfo().isEmpty() || text.section("://", 1).section('/', 0, 0).contains('@') || url.hasQuery() ||
      url.hasFragment())
    return enter();
  const QString path = url.path(QUrl::FullyDecoded);
  if (slashPieces(path).size() != 2) return enter();
  QString trimmed = path;
  while (trimmed.startsWith('/')) trimmed.remove(0, 1);
  while (trimmed.endsWith('/')) trimmed.chop(1);
  if (trimmed.endsWith(".git")) trimmed.chop(4);
  for (const QString& piece : slashPieces(trimmed))
    if (piece == "." || piece == ".." || !repositoryCharacters(piece)) return invalid();
  return SkillRepository{webPrefix() + trimmed.toLower().toStdString(), enabled};
}

std::string SkillRepository::name() const { return replacedAll(repository, webPrefix()); }

JSONValue SkillRepository::toJSONValue() const {
  return JSONValue::object({{"repository", repository}, {"enabled", enabled}});
}

RecordResult<SkillRepository> SkillRepository::read(const JSONValue& value) {
  RecordReader r(value);
  SkillRepository s;
  s.repository = r.text("repository");
  s.enabled = r.boolean("enabled");
  return r.finish(std::move(s));
}

namespace RepositorySources {

const std::vector<SkillRepository>& defaults() {
  static const std::vector<SkillRepository> list = [] {
    std::vector<SkillRepository> out;
    for (const char* name : {"anthropics/skills", "openai/skills", "vercel-labs/agent-skills", "huggingface/skills"})
      out.push_back(*SkillRepository::from(name, true));
    return out;
  }();
  return list;
}

std::expected<std::vector<SkillRepository>, LibraryError> load(const std::filesystem::path& support) {
  auto bytes = file(support).load();
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return defaults();
  return *decodeRepositories(**bytes);
}

std::expected<void, LibraryError> save(const std::vector<SkillRepository>& repositories,
                                       const std::filesystem::path& support) {
  JSONValue::Array list;
  for (const auto& r : repositories) list.push_back(r.toJSONValue());
  auto text = JSONValue(std::move(list)).write();
  if (!text) return std::unexpected(LibraryError{text.error()});
  return file(support).save(*text);
}

}  // namespace RepositorySources

namespace SkillCatalog {

const std::vector<CatalogSkill>& featured() {
  static const std::vector<CatalogSkill> rows = [] {
    const std::string prefix = SkillRepository::webPrefix();
    const auto row = [&](std::string name, std::string summary, std::string repository, std::string folder,
                         std::string author) {
      return CatalogSkill{std::move(name),   std::move(summary), prefix + repository, "skills/" + folder, "",
                          std::move(author), std::nullopt,       std::nullopt};
    };
    return std::vector<CatalogSkill>{
        row("PDF", "Reads, fills and creates PDF documents.", "anthropics/skills", "pdf", "Anthropic"),
        row("Skill Creator", "Guides the writing of a new skill.", "anthropics/skills", "skill-creator", "Anthropic"),
        row("React Best Practices", "Reviews React code for performance and structure.", "vercel-labs/agent-skills",
            "react-best-practices", "Vercel"),
        row("Web Design Guidelines", "Checks interfaces against web design guidelines.", "vercel-labs/agent-skills",
            "web-design-guidelines", "Vercel"),
        row("Model Trainer", "Trains and fine-tunes models on Hugging Face.", "huggingface/skills",
            "hugging-face-model-trainer", "Hugging Face"),
        row("Datasets", "Creates and manages datasets on Hugging Face.", "huggingface/skills", "hugging-face-datasets",
            "Hugging Face"),
    };
  }();
  return rows;
}

}  // namespace SkillCatalog

}  // namespace ruroz

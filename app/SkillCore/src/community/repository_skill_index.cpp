// Indexing a repository: one tree listing, the candidates in tree order,
// downloads in groups of six on threads of their own, a stable sort by name,
// and the per-repository cache file.
#include "ruroz_skill_core/community/repository_skill_index.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "ruroz_skill_core/app_file.h"
#include "ruroz_skill_core/community/github_import.h"
#include "ruroz_skill_core/records/record_rules.h"
#include "ruroz_skill_core/skill_document.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/utf8.h"

namespace fs = std::filesystem;

namespace ruroz {

namespace {

std::vector<std::string> pathPieces(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto at = text.find('/', start);
    const auto piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (!piece.empty()) out.emplace_back(piece);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

bool candidate(const GitHubImport::Entry& e) {
  if (e.type != "blob" || (e.mode != "100644" && e.mode != "100755")) return false;
  if (e.path != "SKILL.md" && !e.path.ends_with("/SKILL.md")) return false;
  for (const auto& p : pathPieces(e.path))
    if (p == ".system" || p == "node_modules") return false;
  return true;
}

// A hand-edited list may hold a text no user could have entered; it must
// never shape a request path.
std::expected<std::vector<std::string>, LibraryError> ownerAndName(const SkillRepository& source) {
  const auto refused = [] { return std::unexpected(LibraryError{std::string(SkillRepository::kInvalidRepository)}); };
  if (!SkillRepository::from(source.repository, source.enabled)) return refused();
  auto parts = pathPieces(source.name());
  if (parts.size() != 2) return refused();
  return parts;
}

using Child = std::expected<std::optional<CatalogSkill>, LibraryError>;

Child readDocument(const std::vector<std::string>& ownerName, const std::string& commit, const std::string& path,
                   const SkillRepository& source, const PublicGitHub::Call& call) {
  auto bytes = PublicGitHub::publicFile(ownerName[0], ownerName[1], commit, path, call);
  if (!bytes) return std::unexpected(bytes.error());
  if (!zevaved_contracts::valid_utf8(*bytes)) return std::nullopt;
  auto skill = RepositorySkillIndex::skill(*bytes, path, source);
  if (!skill) return std::nullopt;
  return std::move(*skill);
}

std::string cacheName(const SkillRepository& source) {
  return zevaved_contracts::sha256_hex(source.repository) + ".json";
}

AppFile cacheFileOf(const SkillRepository& source, const fs::path& cache) {
  // A cache that does not read is fetched again and written over, never kept.
  return AppFile(cache / "Discovery Cache", cacheName(source), [](std::string_view) { return std::nullopt; });
}

}  // namespace

std::expected<RepositorySkillIndex, LibraryError> RepositorySkillIndex::fetch(const SkillRepository& source,
                                                                              const PublicGitHub::Call& call) {
  auto ownerName = ownerAndName(source);
  if (!ownerName) return std::unexpected(ownerName.error());
  auto body = PublicGitHub::data("/repos/" + (*ownerName)[0] + "/" + (*ownerName)[1] + "/git/trees/HEAD",
                                 {{"recursive", "1"}}, call);
  if (!body) return std::unexpected(body.error());
  auto json = JSONValue::parse(*body);
  if (!json) return std::unexpected(LibraryError{"The GitHub tree could not be read: " + json.error()});
  RecordReader reader(*json);
  const std::string commit = reader.text("sha");
  auto tree = GitHubImport::Tree::read(*json);
  if (!reader.ok() || !tree) {
    const std::string where = !reader.ok() ? reader.error().path : tree.error().path;
    return std::unexpected(LibraryError{"The GitHub tree could not be read (" + where + ")."});
  }
  if (tree->truncated) return std::unexpected(LibraryError{std::string(kTruncated)});
  std::vector<const GitHubImport::Entry*> candidates;
  for (const auto& e : tree->tree)
    if (candidate(e)) candidates.push_back(&e);
  if (candidates.size() > kMaxSkills) return std::unexpected(LibraryError{std::string(kTooManySkills)});

  RepositorySkillIndex index;
  for (std::size_t first = 0; first < candidates.size(); first += kParallel) {
    if (call.stop.stop_requested()) return std::unexpected(LibraryError{"Operation canceled"});
    // One stop for the group: the caller's, or the first failure's.
    std::stop_source group;
    std::stop_callback forward(call.stop, [&] { group.request_stop(); });
    const PublicGitHub::Call childCall{group.get_token(), call.trustedCertificatePEM};
    std::mutex mutex;
    std::vector<CatalogSkill> finished;  // in the order the downloads end
    std::int64_t unusable = 0;
    std::optional<LibraryError> failure;
    {
      std::vector<std::jthread> children;
      for (std::size_t i = first; i < std::min(first + kParallel, candidates.size()); ++i) {
        const auto& entry = *candidates[i];
        if (entry.size && *entry.size > kMaxDocument) {
          ++index.skipped;
          continue;
        }
        children.emplace_back([&, path = entry.path] {
          auto result = readDocument(*ownerName, commit, path, source, childCall);
          std::lock_guard lock(mutex);
          if (!result) {
            if (!failure) failure = std::move(result.error());
            group.request_stop();
          } else if (*result) {
            finished.push_back(std::move(**result));
          } else {
            ++unusable;
          }
        });
      }
    }
    if (failure) return std::unexpected(std::move(*failure));
    index.skipped += unusable;
    std::move(finished.begin(), finished.end(), std::back_inserter(index.skills));
  }

  record_rules::stableSortBy(
      index.skills, [](const CatalogSkill& s) -> std::string_view { return s.name; }, record_rules::finderLess);
  index.fetchedAt = std::chrono::system_clock::now();
  return index;
}

std::expected<CatalogSkill, LibraryError> RepositorySkillIndex::skill(std::string_view document, std::string_view path,
                                                                      const SkillRepository& source) {
  auto parsed = SkillDocument::parse(document);
  if (!parsed) return std::unexpected(parsed.error());
  auto fields = SkillDocument::frontMatterTexts(document);
  if (!fields) return std::unexpected(fields.error());
  const auto ownerName = pathPieces(source.name());
  if (ownerName.empty()) return std::unexpected(LibraryError{std::string(SkillRepository::kInvalidRepository)});
  const auto field = [&](const char* key) -> std::optional<std::string> {
    auto it = fields->find(key);
    if (it == fields->end()) return std::nullopt;
    return it->second;
  };
  CatalogSkill skill;
  skill.name = std::move(parsed->name);
  skill.summary = std::move(parsed->description);
  skill.repository = source.repository;
  skill.folder = path == "SKILL.md" ? std::string() : std::string(path.substr(0, path.size() - 9));
  skill.author = ownerName.front();
  skill.license = field("license");
  skill.compatibility = field("compatibility");
  return skill;
}

fs::path RepositorySkillIndex::cacheHome(const std::optional<fs::path>& explicitHome) {
  if (explicitHome) return *explicitHome / ".cache/Ruroz";
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && fs::path(xdg).is_absolute())
    return fs::path(xdg) / "Ruroz";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / ".cache/Ruroz";
}

fs::path RepositorySkillIndex::cacheFile(const SkillRepository& source, const fs::path& cache) {
  return cacheFileOf(source, cache).path();
}

std::optional<RepositorySkillIndex> RepositorySkillIndex::cached(const SkillRepository& source, const fs::path& cache) {
  auto bytes = cacheFileOf(source, cache).load();
  if (!bytes || !*bytes) return std::nullopt;
  auto json = JSONValue::parse(**bytes);
  if (!json) return std::nullopt;
  RecordReader r(*json);
  RepositorySkillIndex index;
  index.fetchedAt = fromReferenceSeconds(r.number("fetchedAt"));
  index.skills = r.list<CatalogSkill>("skills", &CatalogSkill::read);
  index.skipped = r.integer("skipped");
  auto read = r.finish(std::move(index));
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::expected<void, LibraryError> RepositorySkillIndex::save(const SkillRepository& source,
                                                             const fs::path& cache) const {
  JSONValue::Array list;
  for (const auto& s : skills) list.push_back(s.toJSONValue());
  auto text = JSONValue::writeObject(
      {{"fetchedAt", referenceSeconds(fetchedAt)}, {"skills", JSONValue(std::move(list))}, {"skipped", skipped}});
  if (!text) return std::unexpected(LibraryError{text.error()});
  return cacheFileOf(source, cache).save(*text);
}

}  // namespace ruroz

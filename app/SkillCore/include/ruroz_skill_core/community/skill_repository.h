#pragma once
// The public GitHub repositories whose skills Discover offers, each in one
// canonical form ("https://<GitHub's web host>/<owner>/<name>", lower case),
// and their list in "SkillRepositories.json" of the support folder.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_skill_core/skill_records.h"

namespace ruroz {

struct SkillRepository {
  static constexpr std::string_view kEnterRepository = "Enter a GitHub repository URL or owner/repository.";
  static constexpr std::string_view kInvalidRepository = "Enter a valid GitHub owner and repository.";

  std::string repository;
  bool enabled = true;

  // What the user typed (a web address or "owner/name"), normalised.
  static std::expected<SkillRepository, LibraryError> from(std::string_view text, bool enabled);
  // "https://<GitHub's web host>/".
  static std::string webPrefix();

  const std::string& id() const { return repository; }
  // The repository without the web prefix: "owner/name".
  std::string name() const;
  JSONValue toJSONValue() const;
  static RecordResult<SkillRepository> read(const JSONValue& value);
  bool operator==(const SkillRepository&) const = default;
};

namespace RepositorySources {

// The four built-in repositories, enabled, in their fixed order.
const std::vector<SkillRepository>& defaults();
// The saved list, or the defaults when none was saved; a file that does not
// decode is set aside and its message raised.
std::expected<std::vector<SkillRepository>, LibraryError> load(const std::filesystem::path& support);
std::expected<void, LibraryError> save(const std::vector<SkillRepository>& repositories,
                                       const std::filesystem::path& support);

}  // namespace RepositorySources

namespace SkillCatalog {

// Six starter skills, two from each of three default repositories.
const std::vector<CatalogSkill>& featured();

}  // namespace SkillCatalog

}  // namespace ruroz

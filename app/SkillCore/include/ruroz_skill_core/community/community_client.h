#pragma once
// The app's own client of the community catalogue: one page of a setups
// search, the references of one setup revision, and one page of the public
// skill directory. Every call blocks its thread until the answer is read, so
// callers run it on a worker thread; a stop request on the token aborts it.
// Each request has a network session of its own (no cookies, credentials or
// cache), redirects are refused, answers are capped at 131,072 bytes, and
// every answer is checked field by field before any of it is handed on.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ruroz_skill_core/community/community_records.h"
#include "ruroz_skill_core/community/skill_directory.h"

namespace ruroz {

// What the community browser needs of the catalogue.
class CommunityService {
 public:
  virtual ~CommunityService() = default;
  virtual std::expected<CommunityPage, CommunityFailure> setups(const std::string& query,
                                                                const std::optional<std::string>& cursor,
                                                                std::stop_token stop = {}) const = 0;
  virtual std::expected<CommunityReferences, CommunityFailure> references(const CommunitySetup& setup,
                                                                          std::stop_token stop = {}) const = 0;
};

// What the directory browser needs of the public skill directory.
class SkillDirectoryService {
 public:
  virtual ~SkillDirectoryService() = default;
  virtual std::expected<DirectoryPage, CommunityFailure> skills(const std::string& query, DirectoryFilter filter,
                                                                const std::optional<std::string>& cursor,
                                                                std::stop_token stop = {}) const = 0;
};

class CommunityClient final : public CommunityService, public SkillDirectoryService {
 public:
  static constexpr std::string_view setupsPath = "/api/community/v1/setups";
  static constexpr std::string_view skillsPath = "/api/community/v1/skills";
  static constexpr std::size_t maximumQueryCharacters = 100;
  static constexpr std::size_t maximumCursorBytes = 70;
  static constexpr std::size_t setupsPerPage = 10;
  static constexpr std::size_t referencesPerAnswer = 50;
  static constexpr std::size_t maximumBodyBytes = 131'072;
  static constexpr std::int64_t directoryPageSize = 20;

  // A plain https origin ("https://host[:port]", nothing after it), or, when
  // ZEVAVED_ALLOW_LOOPBACK_ISSUER is "1", a loopback http one; anything else
  // is invalidOrigin. The extra certificate (PEM) is trusted besides the
  // system's, for a test's TLS stand-in.
  static std::expected<CommunityClient, CommunityError> make(std::string_view origin,
                                                             std::optional<std::string> extraCertificatePEM = {});

  const std::string& origin() const { return origin_; }

  std::expected<CommunityPage, CommunityFailure> setups(const std::string& query,
                                                        const std::optional<std::string>& cursor,
                                                        std::stop_token stop = {}) const override;
  std::expected<CommunityReferences, CommunityFailure> references(const CommunitySetup& setup,
                                                                  std::stop_token stop = {}) const override;
  std::expected<DirectoryPage, CommunityFailure> skills(const std::string& query, DirectoryFilter filter,
                                                        const std::optional<std::string>& cursor,
                                                        std::stop_token stop = {}) const override;

  // The checks of an answer, without the request (each refusal is
  // invalidResponse, or a reference's shared-link refusal).
  std::expected<void, CommunityError> validate(const CommunitySetup& setup) const;
  std::expected<void, CommunityError> checkPage(const CommunityPage& page,
                                                const std::optional<std::string>& requestCursor) const;
  std::expected<void, CommunityFailure> checkReferences(const CommunityReferences& answer,
                                                        const CommunitySetup& asked) const;
  std::expected<DirectoryPage, CommunityError> directoryPage(const SyncJSON& value, DirectoryFilter filter) const;

  static bool setupHandle(std::string_view text);
  static bool setupsCursor(std::string_view text);
  static bool directoryCursor(std::string_view text);

  using QueryItems = std::vector<std::pair<std::string, std::string>>;

 private:
  CommunityClient(std::string origin, std::optional<std::string> pem)
      : origin_(std::move(origin)), extraCertificatePEM_(std::move(pem)) {}
  // The generic GET: the answer's body as JSON, after every check of its
  // head and size.
  std::expected<SyncJSON, CommunityFailure> get(std::string_view path, const QueryItems& items,
                                                std::stop_token stop) const;
  std::expected<DirectorySkill, CommunityError> directory(const SyncJSON& item) const;

  std::string origin_;
  std::optional<std::string> extraCertificatePEM_;
};

}  // namespace ruroz

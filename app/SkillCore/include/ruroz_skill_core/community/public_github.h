#pragma once
// The app's own reads of public GitHub data: one JSON document of the REST
// API and one raw file at a commit. No credentials, one attempt, no redirect
// followed, a 30-second time-out and a 20,000,000-byte cap on the body. The
// calls block their thread; run them off the GUI thread.
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ruroz_skill_core/skill.h"

namespace ruroz::PublicGitHub {

inline constexpr std::string_view kInvalidAPIPath = "Invalid GitHub API path.";
inline constexpr std::string_view kInvalidFilePath = "Invalid public file path.";
inline constexpr std::string_view kRateLimited = "GitHub is limiting requests. Try again later.";
inline constexpr std::string_view kNotFound = "Repository or path not found.";
inline constexpr std::string_view kTooLarge = "GitHub response exceeds the 20 MB limit.";
inline constexpr std::size_t kBodyCap = 20'000'000;

// "GitHub request failed (HTTP <status>)."
std::string requestFailed(int status);

struct QueryItem {
  std::string name;
  std::optional<std::string> value;  // none: the name alone, without "="
};

// How one call runs: a stop request aborts it (its error is the platform's
// own text), and a test may trust one more certificate.
struct Call {
  std::stop_token stop;
  std::optional<std::string> trustedCertificatePEM;
};

// GET of the REST path (beginning with "/"), with the query only when there
// are items; sends "Accept: application/vnd.github+json" and
// "User-Agent: Ruroz".
std::expected<std::string, LibraryError> data(std::string_view path, const std::vector<QueryItem>& query,
                                              const Call& call = {});
// GET of "/<owner>/<repository>/<commit>/<path>" on the raw-content origin,
// with no header fields of its own.
std::expected<std::string, LibraryError> publicFile(std::string_view owner, std::string_view repository,
                                                    std::string_view commit, std::string_view path,
                                                    const Call& call = {});

}  // namespace ruroz::PublicGitHub

#pragma once
// The host's GitHub client: GitHub's API and raw-content origins with one HTTP
// agent, the request that turns any GitHub answer into a body or an RpcError
// with a fixed code, text and retry hint, the checked download of one
// repository folder at one resolved commit, and the parsers that keep every
// repository, folder and ref a caller gives to short, safe texts before any of
// it reaches a URL.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/sync/net.h"
#include "zevaved_host/http_agent.h"
#include "zevaved_host/rpc_error.h"

namespace zevaved_host {

// True as soon as the text holds a byte other than an ASCII letter, digit,
// "-" or "_". It guards values that the host puts into URLs and paths.
bool has_unsafe_char(std::string_view text);

}  // namespace zevaved_host

namespace zevaved_host::http::detail {
class CurlAgent;
}

namespace zevaved_host::github {

using service::RpcError;
using zevaved_core::sync::net::HttpResponse;

// Loopback origins that replace GitHub's, read only while
// ZEVAVED_ALLOW_LOOPBACK_ISSUER is "1".
inline constexpr std::string_view API_URL_ENV = "ZEVAVED_GITHUB_API_URL";
inline constexpr std::string_view RAW_URL_ENV = "ZEVAVED_GITHUB_RAW_URL";
// Shortens the whole-request time-out in test builds.
inline constexpr const char* TIMEOUT_ENV = "ZEVAVED_TEST_GITHUB_TIMEOUT_MS";

inline constexpr std::string_view API_MEDIA_TYPE = "application/vnd.github+json";
inline constexpr std::string_view RAW_MEDIA_TYPE = "application/vnd.github.raw+json";
// A body is accepted up to this size; reading stops one byte later.
inline constexpr std::size_t MAX_BODY_BYTES = 20'000'000;
// The longest wait a rate limit may ask for: GitHub's rate window.
inline constexpr std::int64_t MAX_RETRY_WAIT_SECONDS = 3600;

// The https origin of GitHub's web site; a repository's page is this origin
// followed by /{owner}/{repository}.
std::string_view web_origin();

// The fixed texts of the client's errors.
namespace text {
inline constexpr std::string_view REQUEST_NOT_BUILT = "the GitHub request could not be built";
inline constexpr std::string_view UNREACHABLE = "GitHub could not be reached: {}";
inline constexpr std::string_view READING = "reading from GitHub: {}";
inline constexpr std::string_view TOO_LARGE = "GitHub response exceeds the 20 MB limit.";
inline constexpr std::string_view REJECTED_TOKEN = "GitHub rejected the saved token. Reconnect GitHub in Settings.";
inline constexpr std::string_view RATE_LIMITED =
    "GitHub denied this request or its rate limit was reached. Check repository access and try later.";
inline constexpr std::string_view FORBIDDEN =
    "GitHub denied access to this repository. Private repositories need a token with Contents: read access.";
inline constexpr std::string_view NOT_FOUND =
    "Repository or path not found. Private repositories need a token with Contents: read access.";
inline constexpr std::string_view FAILED_STATUS =
    "GitHub request failed (HTTP {}); redirects are refused to protect credentials";
inline constexpr std::string_view UNREADABLE = "GitHub returned an unreadable response";
inline constexpr std::string_view NO_ACCOUNT = "GitHub returned no account";

inline constexpr std::string_view NO_COMMIT = "GitHub returned no commit";
inline constexpr std::string_view TRUNCATED =
    "GitHub truncated this repository's file list; import a local folder instead.";
inline constexpr std::string_view NOT_PORTABLE_PATH = "{} is not a portable path.";
inline constexpr std::string_view LINK = "Symlinks and submodules aren't supported. Choose a self-contained skill folder.";
inline constexpr std::string_view FILE_TOO_LARGE = "Files over 20 MB aren't supported. Choose a smaller skill folder.";
inline constexpr std::string_view CANNOT_BE_IMPORTED = "{} cannot be imported ({})";
inline constexpr std::string_view NOT_PORTABLE_NAME = "{} is not a portable file name";
inline constexpr std::string_view CASE_DUPLICATE = "{} differs from another file only by case; it cannot be imported";
inline constexpr std::string_view EMPTY_FOLDER = "That folder has no files at this commit.";
inline constexpr std::string_view TOO_MANY_FILES = "Choose a smaller skill folder (up to 1,000 files / 20 MB).";
inline constexpr std::string_view STOPPING = "the host is stopping; try again";
inline constexpr std::string_view DOWNLOAD_FAILED = "download failed";
inline constexpr std::string_view SKILL_TOO_LARGE = "This skill exceeds the 20 MB import limit.";

inline constexpr std::string_view OTHER_SCHEME = "Enter a repository URL such as {}/owner/repository.";
inline constexpr std::string_view REPOSITORY_ONLY = "Use the repository URL only, and enter its skill folder separately.";
inline constexpr std::string_view BAD_OWNER_OR_NAME = "Enter a valid GitHub owner and repository.";
inline constexpr std::string_view UNSUPPORTED_LINK =
    "This skill link isn't supported. Open its publisher's SKILL.md on {} and try again.";
}  // namespace text

// One file of a downloaded folder.
struct FetchedFile {
  std::string path;  // relative to the folder
  std::string contents;
  bool executable = false;
  bool operator==(const FetchedFile&) const = default;
};

// A downloaded folder.
struct Fetched {
  std::string commit;              // 40 hexadecimal characters as GitHub gave them
  std::vector<FetchedFile> files;  // in GitHub's tree order
  // Folder-relative paths that the bundle rules skipped, in tree order.
  std::vector<std::string> ignored;
  bool operator==(const Fetched&) const = default;
};

class GitHub {
 public:
  // The host's client: GitHub's public origins, or loopback origins named by
  // ZEVAVED_GITHUB_API_URL and ZEVAVED_GITHUB_RAW_URL while loopback issuers
  // are allowed (any other value is ignored). Cannot fail.
  static GitHub create();
  // A client for these origins: https, or plain http for a loopback origin.
  // Returns "{} is not an https origin" otherwise.
  static std::expected<GitHub, std::string> with_origins(std::string_view api, std::string_view raw,
                                                         http::TimeLimits limits = {});

  const std::string& api_origin() const { return api_; }
  const std::string& raw_origin() const { return raw_; }

  // GET /user with the token: the account's login.
  std::expected<std::string, RpcError> login(std::string_view token) const;

  // One folder of owner/repository at a ref, checked and held in memory; see
  // the download's own file for the steps. Owner, repository, folder and ref
  // must have passed the parsers below.
  std::expected<Fetched, RpcError> fetch_checked(std::string_view owner, std::string_view repository,
                                                 std::string_view folder, std::string_view ref,
                                                 std::optional<std::string_view> token, bool bundle_rules) const;

  // One file's raw bytes from its URL (the per-file step of a download).
  std::expected<std::string, RpcError> download(std::string_view url, std::optional<std::string_view> token) const;

  struct Agent;

 private:
  GitHub(std::string api, std::string raw, std::shared_ptr<const Agent> agent)
      : api_(std::move(api)), raw_(std::move(raw)), agent_(std::move(agent)) {}
  friend std::expected<std::string, RpcError> fetch_file(const GitHub&, std::string_view,
                                                         std::optional<std::string_view>, bool);
  std::string api_;
  std::string raw_;
  std::shared_ptr<const Agent> agent_;
};

// One GET of an absolute URL with the API (or, with `raw`, the raw) media
// type and the token as a Bearer authorization: the body of a 200 answer, or
// the error its status, its transport or its size gives.
std::expected<std::string, RpcError> fetch_file(const GitHub& client, std::string_view url,
                                                std::optional<std::string_view> token, bool raw);
// fetch_file on the API origin followed by `path` (which begins with "/"),
// the body read as any JSON value.
std::expected<zevaved_contracts::json::Value, RpcError> fetch_json(const GitHub& client, std::string_view path,
                                                                   std::optional<std::string_view> token);

// A header's value trimmed of white space, or none when it is missing or holds
// a byte that is neither visible ASCII nor tab. Names match ignoring case.
std::optional<std::string> header_text(const HttpResponse& response, std::string_view name);

// The time, in Unix seconds, a rate-limited caller may try again: now plus a
// whole-number "retry-after", else an "x-ratelimit-reset" of 1 or more, else
// now + 60; never later than now + MAX_RETRY_WAIT_SECONDS, so that a far
// reset or a wrong clock cannot stop the caller for years.
std::int64_t retry_time(const HttpResponse& response, std::int64_t now);

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX".
std::string encode_segment(std::string_view segment);
// encode_segment on each "/"-separated part, joined again with "/".
std::string encode_path(std::string_view path);

// A repository as typed by a user.
struct Repository {
  std::string owner;
  std::string name;
  bool operator==(const Repository&) const = default;
};
std::expected<Repository, RpcError> parse_repository(std::string_view text);

// The application's skill link "zevaved://skill?v=1&repository=...&folder=...&ref=...".
struct SkillLink {
  std::string owner;
  std::string name;
  std::string folder;
  std::string ref;
  bool operator==(const SkillLink&) const = default;
};
std::expected<SkillLink, RpcError> parse_link(std::string_view text);

// A folder inside a repository: empty, or "/"-separated parts of 1 to 100
// name characters (letters, digits, "-", "." and "_"), none "." or "..".
bool valid_folder(std::string_view folder);
// The folder as typed, without its leading and trailing "/".
std::string_view trim_folder(std::string_view folder);
// A branch, tag or commit: 1 to 128 name characters, the first a letter or
// digit, no "..".
bool valid_ref(std::string_view ref);

// invalid_input "{path} cannot be imported ({variant})" with reason non_portable_name.
RpcError non_portable_name(std::string_view path, zevaved_contracts::PathRefusal refusal);
// invalid_input naming the service's public web site.
RpcError unsupported_link();
// The sorted keys are exactly folder, ref, repository and v.
bool has_link_keys(const std::vector<std::string>& sorted_keys);

namespace detail {
// The download cache's clock; tests move it. Null restores the steady clock.
void set_cache_clock(std::function<std::chrono::steady_clock::time_point()> clock);
void clear_cache();
}  // namespace detail

}  // namespace zevaved_host::github

// Adding a skill from a folder on GitHub: the host fetches and reviews the
// files, the app reads them back and checks them against the host's hash,
// installs exactly that review (reviewing again when the choice changed or
// the review is about to expire), and can copy the reviewed files into a
// private temporary folder for previews. Also the host's GitHub connection.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QUuid>
#include <cerrno>
#include <cstring>
#include <ranges>
#include <system_error>

#include "host_library_detail.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_native_account/host_sync_mapping.h"
#include "zevaved_contracts/utf8.h"

namespace ruroz {

using namespace detail;

namespace {

constexpr std::string_view kSkillFile = "SKILL.md";
constexpr std::string_view kTemporaryPrefix = "zevaved-github-";
constexpr auto kReviewMargin = std::chrono::seconds(5);

// Where the review is asked for; the reply's own values win when it has them.
struct Asked {
  std::string repository;
  std::string folder;
  std::string ref;
  std::string origin;
  std::optional<std::string> name;
  bool claude = false;
  bool codex = false;
};

bool isStale(const AppFailure& failure) {
  const auto* engine = std::get_if<EngineError>(&failure);
  return engine && engine->code() == "review_stale";
}

// A commit names itself with exactly 40 characters.
bool isCommit(const JSONValue& value) {
  const auto text = value.string();
  if (!text) return false;
  std::string_view rest = *text;
  std::size_t count = 0;
  while (!rest.empty()) {
    const auto point = zevaved_contracts::decode_utf8(rest);
    if (!point) return false;
    rest.remove_prefix(point->length);
    ++count;
  }
  return count == 40;
}

// The review call, every reviewed file read back, and the check that the
// files are the ones the host reviewed at a pinned commit.
AppResult<HostGitHubReview> fetchReview(EngineClient& client, HostGitHubReview::Kind kind, const Asked& asked,
                                        std::optional<std::string> expectedCommit) {
  JSONValue::Object params{{"repository", asked.repository},
                           {"folder", asked.folder},
                           {"agents", agentList(asked.claude, asked.codex)}};
  if (!asked.ref.empty()) params["ref"] = asked.ref;
  if (asked.name) params["name"] = *asked.name;
  if (expectedCommit) params["expectedCommit"] = *expectedCommit;
  auto review = client.review("review." + std::string(HostGitHubReview::rawValue(kind)), JSONValue(std::move(params)));
  if (!review) return std::unexpected(review.error());
  auto bundle = HostSyncMapping::bundle(review->files, HostSyncMapping::reviewReader(client, review->token));
  if (!bundle) return std::unexpected(bundle.error());
  const JSONValue& reply = review->raw;
  if (!isCommit(reply["commit"]) || !review->bundleHash || *review->bundleHash != bundle->hash())
    return std::unexpected(GitHubReviewIncomplete{});
  // Read from the reply before the review (which holds it) moves.
  HostGitHubReview out{.kind = kind,
                       .review = {},
                       .bundle = std::move(*bundle),
                       .repository = reply["repository"].string().value_or(asked.repository),
                       .folder = reply["folder"].string().value_or(asked.folder),
                       .ref = reply["ref"].string().value_or(asked.ref),
                       .commit = *reply["commit"].string(),
                       .origin = reply["origin"].string().value_or(asked.origin),
                       .name = asked.name,
                       .claude = asked.claude,
                       .codex = asked.codex};
  out.review = std::move(*review);
  return out;
}

// The same source reviewed again, pinned to the commit the user saw: any
// other commit or other files mean the source changed since the preview.
AppResult<HostGitHubReview> reReview(EngineClient& client, const HostGitHubReview& seen, bool claude, bool codex,
                                     const std::optional<std::string>& name) {
  const Asked asked{.repository = seen.repository,
                    .folder = seen.folder,
                    .ref = seen.ref,
                    .origin = seen.repository,
                    .name = name ? name : seen.name,
                    .claude = claude,
                    .codex = codex};
  auto fresh = fetchReview(client, seen.kind, asked, seen.commit);
  if (!fresh) {
    if (isStale(fresh.error())) return std::unexpected(GitHubSourceChanged{});
    return std::unexpected(fresh.error());
  }
  if (fresh->commit != seen.commit || fresh->bundle.hash() != seen.bundle.hash())
    return std::unexpected(GitHubSourceChanged{});
  return fresh;
}

// The last non-empty "/"-separated component; empty when there is none.
std::string_view lastComponent(std::string_view path) {
  std::string_view last;
  for (auto part : path | std::views::split('/'))
    if (!part.empty()) last = std::string_view(part.begin(), part.end());
  return last;
}

std::string skillFolderName(const HostGitHubReview& review) {
  std::string_view name = lastComponent(review.folder);
  if (name.empty()) name = lastComponent(review.repository);
  if (name.empty() || name == "." || name == "..") name = "skill";
  return std::string(name);
}

bool isPlainRelativePath(std::string_view path) {
  for (auto part : path | std::views::split('/')) {
    const std::string_view component(part.begin(), part.end());
    if (component.empty() || component == "." || component == "..") return false;
  }
  return true;
}

LibraryError folderError(const std::filesystem::path& folder, int error) {
  return LibraryError{"Couldn\u2019t create the folder " + folder.string() + ": " + std::strerror(error)};
}

// One new private folder; its parent must exist.
std::expected<void, LibraryError> makeFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(folderError(folder, errno));
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(folderError(folder, errno));
  return {};
}

// The folders down to `folder`, each new one private.
std::expected<void, LibraryError> makeFolders(const std::filesystem::path& below, const std::filesystem::path& relative) {
  std::filesystem::path folder = below;
  for (const auto& component : relative) {
    folder /= component;
    struct stat st{};
    if (::lstat(folder.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(folderError(folder, ENOTDIR));
      continue;
    }
    if (auto made = makeFolder(folder); !made) return made;
  }
  return {};
}

// A new file readable by the user only, never executable.
bool writeNewFile(const std::filesystem::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0;
  while (ok && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::close(fd) == 0 && ok;
}

AppResult<void> copyFiles(const HostGitHubReview& review, const std::filesystem::path& skill) {
  const auto& files = review.bundle.manifest.files;
  for (std::size_t i = 0; i < files.size() && i < review.bundle.contents.size(); ++i) {
    const std::string& path = files[i].path;
    if (!isPlainRelativePath(path)) return std::unexpected(AccountFailure::invalidResponse);
    const std::filesystem::path relative(path);
    if (auto made = makeFolders(skill, relative.parent_path()); !made) return std::unexpected(made.error());
    if (!writeNewFile(skill / relative, review.bundle.contents[i]))
      return std::unexpected(AccountFailure::invalidResponse);
  }
  return {};
}

}  // namespace

std::string_view HostGitHubReview::rawValue(Kind kind) {
  return kind == Kind::importGitHub ? "importGitHub" : "sharedSkillLink";
}

std::optional<HostGitHubReview::Kind> HostGitHubReview::kindFrom(std::string_view rawValue) {
  if (rawValue == "importGitHub") return Kind::importGitHub;
  if (rawValue == "sharedSkillLink") return Kind::sharedSkillLink;
  return std::nullopt;
}

std::string HostGitHubReview::destinationName() const {
  const auto destination = review.raw["destination"].string();
  if (!destination) return "";
  return std::filesystem::path(*destination).filename().string();
}

std::string HostGitHubReview::skillText() const {
  const auto& files = bundle.manifest.files;
  for (std::size_t i = 0; i < files.size() && i < bundle.contents.size(); ++i)
    if (files[i].path == kSkillFile)
      return zevaved_contracts::valid_utf8(bundle.contents[i]) ? bundle.contents[i] : std::string();
  return "";
}

AppResult<HostGitHubReview> HostLibrary::reviewGitHub(const GitHubSource& source, const std::optional<std::string>& name,
                                                      bool claude, bool codex) const {
  const auto kind = source.kind == GitHubSource::Kind::repository ? HostGitHubReview::Kind::importGitHub
                                                                  : HostGitHubReview::Kind::sharedSkillLink;
  const Asked asked{.repository = source.repository,
                    .folder = source.folder,
                    .ref = source.ref,
                    .origin = source.repository,
                    .name = name,
                    .claude = claude,
                    .codex = codex};
  return fetchReview(*client_, kind, asked, std::nullopt);
}

AppResult<std::optional<HostLibrary::Path>> HostLibrary::installGitHub(const HostGitHubReview& review, bool claude,
                                                                       bool codex,
                                                                       const std::optional<std::string>& name) const {
  std::optional<std::string> effectiveName;
  if (name && !name->empty() && *name != review.destinationName()) effectiveName = name;
  const Date expires{std::chrono::seconds(review.review.expiresAt)};
  const bool expiring = expires - std::chrono::system_clock::now() < kReviewMargin;

  std::optional<HostGitHubReview> fresh;
  if (claude != review.claude || codex != review.codex || effectiveName || expiring) {
    auto again = reReview(*client_, review, claude, codex, effectiveName);
    if (!again) return std::unexpected(again.error());
    fresh = std::move(*again);
  }
  auto installed = apply(fresh ? fresh->review : review.review);
  if (installed) return *installed;
  // A review the host no longer holds is reviewed once more, still pinned to
  // the commit the user saw.
  if (fresh || installed.error().code() != "review_stale") return std::unexpected(installed.error());
  auto again = reReview(*client_, review, claude, codex, effectiveName);
  if (!again) return std::unexpected(again.error());
  auto retried = apply(again->review);
  if (!retried) return std::unexpected(retried.error());
  return *retried;
}

AppResult<HostLibrary::Path> HostLibrary::materialize(const HostGitHubReview& review) {
  std::error_code ec;
  const Path temporary = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(LibraryError{"Couldn\u2019t find the temporary folder: " + ec.message()});
  const Path root =
      temporary / (std::string(kTemporaryPrefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
  if (auto made = makeFolder(root); !made) return std::unexpected(made.error());

  const Path skill = root / skillFolderName(review);
  auto copied = [&]() -> AppResult<void> {
    if (auto made = makeFolder(skill); !made) return std::unexpected(made.error());
    return copyFiles(review, skill);
  }();
  if (!copied) {
    std::filesystem::remove_all(root, ec);
    return std::unexpected(copied.error());
  }
  return skill;
}

EngineResult<std::optional<std::string>> HostLibrary::gitHubAccount() const {
  auto reply = client_->call("github.token.status", JSONValue::object());
  if (!reply) return std::unexpected(reply.error());
  if ((*reply)["stored"].boolean() != true) return std::optional<std::string>();
  return std::optional<std::string>((*reply)["login"].string().value_or(""));
}

EngineResult<std::string> HostLibrary::connectGitHub(const std::string& token) const {
  auto reply = client_->call("github.token.set", JSONValue::object({{"token", token}}));
  if (!reply) return std::unexpected(reply.error());
  return (*reply)["login"].string().value_or("");
}

EngineResult<void> HostLibrary::disconnectGitHub() const {
  auto reply = client_->call("github.token.clear", JSONValue::object());
  if (!reply) return std::unexpected(reply.error());
  return {};
}

}  // namespace ruroz

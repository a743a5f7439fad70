// Unauthenticated GitHub reads over the app's one request helper: the URL,
// the status table and the body cap.
#include "ruroz_skill_core/community/public_github.h"

#include <QUrl>

#include "ruroz_skill_core/community/network_request.h"

namespace ruroz::PublicGitHub {

namespace {

using namespace std::chrono_literals;

std::expected<std::string, LibraryError> download(network::Request request, const Call& call) {
  request.idleTimeout = 30s;
  request.bodyCap = kBodyCap;
  request.extraCertificatePEM = call.trustedCertificatePEM;
  auto answer = network::get(
      request, [](const network::Head& head) { return head.status == 200; }, call.stop);
  if (!answer) {
    switch (answer.error().kind) {
      case network::Failure::Kind::tooLarge:
        return std::unexpected(LibraryError{std::string(kTooLarge)});
      default:
        return std::unexpected(LibraryError{answer.error().text});
    }
  }
  switch (const int status = answer->head.status) {
    case 200:
      return std::move(answer->body);
    case 403:
    case 429:
      return std::unexpected(LibraryError{std::string(kRateLimited)});
    case 404:
      return std::unexpected(LibraryError{std::string(kNotFound)});
    default:
      return std::unexpected(LibraryError{requestFailed(status)});
  }
}

QByteArray encodedQueryPart(const std::string& text) {
  return QUrl::toPercentEncoding(QString::fromStdString(text), "!$'()*,;:@/?");
}

}  // namespace

std::string requestFailed(int status) { return "GitHub request failed (HTTP " + std::to_string(status) + ")."; }

std::expected<std::string, LibraryError> data(std::string_view path, const std::vector<QueryItem>& query,
                                              const Call& call) {
  // Only an absolute path makes a URL with the host.
  if (!path.starts_with('/')) return std::unexpected(LibraryError{std::string(kInvalidAPIPath)});
  QUrl url(QString::fromStdString(network::gitHubAPIOrigin()));
  url.setPath(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())), QUrl::DecodedMode);
  if (!query.empty()) {
    QByteArray text;
    for (const auto& item : query) {
      if (!text.isEmpty()) text += '&';
      text += encodedQueryPart(item.name);
      if (item.value) text += '=' + encodedQueryPart(*item.value);
    }
    url.setQuery(QString::fromLatin1(text), QUrl::StrictMode);
  }
  if (!url.isValid()) return std::unexpected(LibraryError{std::string(kInvalidAPIPath)});
  network::Request request;
  request.url = url;
  request.headers = {{"Accept", "application/vnd.github+json"}, {"User-Agent", "Ruroz"}};
  return download(std::move(request), call);
}

std::expected<std::string, LibraryError> publicFile(std::string_view owner, std::string_view repository,
                                                    std::string_view commit, std::string_view path, const Call& call) {
  std::string joined;
  for (const std::string_view piece : {owner, repository, commit, path}) {
    joined += '/';
    joined += piece;
  }
  QUrl url(QString::fromStdString(network::gitHubRawOrigin()));
  url.setPath(QString::fromStdString(joined), QUrl::DecodedMode);
  if (!url.isValid()) return std::unexpected(LibraryError{std::string(kInvalidFilePath)});
  network::Request request;
  request.url = url;
  return download(std::move(request), call);
}

}  // namespace ruroz::PublicGitHub

#include "GitHub/github_preview.h"

#include <QString>
#include <system_error>

namespace ruroz {

PreviewFolder::~PreviewFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

namespace {

bool isLineBreak(QChar c) {
  return c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == QChar(0x85) || c == QChar(0x2028) ||
         c == QChar(0x2029);
}

}  // namespace

std::string trimmedName(std::string_view text) {
  const QString name = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  qsizetype start = 0;
  qsizetype end = name.size();
  while (start < end && name[start].isSpace() && !isLineBreak(name[start])) ++start;
  while (end > start && name[end - 1].isSpace() && !isLineBreak(name[end - 1])) --end;
  return name.mid(start, end - start).toStdString();
}

tasks::Task<AppResult<ReviewedPreview>> reviewForPreview(HostLibrary host, HostLibrary::GitHubSource source,
                                                         std::optional<std::string> name) {
  auto call = tasks::onClientThread(host.client(), [host, source, name](
                                                       std::stop_token stop) -> AppResult<ReviewedPreview> {
    auto review = host.reviewGitHub(source, name, true, true);
    if (!review) return std::unexpected(review.error());
    if (stop.stop_requested()) return std::unexpected(AppFailure(TaskCancelled{}));
    auto folder = HostLibrary::materialize(*review);
    if (!folder) return std::unexpected(folder.error());
    auto copy = std::make_shared<const PreviewFolder>(folder->parent_path());
    auto preview = GitHubImport::Preview::presenting(*folder, review->origin, review->skillText(),
                                                     static_cast<std::int64_t>(review->bundle.manifest.files.size()),
                                                     review->commit);
    return ReviewedPreview{std::move(*review), std::move(preview), std::move(copy)};
  });
  auto reviewed = co_await call;
  co_return reviewed;
}

}  // namespace ruroz

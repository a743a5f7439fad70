#include "ruroz_app_core/skill_presentation.h"

#include <QLocale>
#include <QString>

namespace ruroz {

namespace {

// Where a tracked copy came from: an absolute path is a local source; an
// address counts only with the scheme written exactly "https" (QUrl lowers a
// scheme's case, so the text itself is checked too).
std::optional<QUrl> originOf(const std::string& source) {
  const QString text = QString::fromStdString(source);
  if (source.starts_with('/')) return QUrl::fromLocalFile(text);
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || !source.starts_with("https:") || url.scheme() != QStringLiteral("https")) return std::nullopt;
  return url;
}

}  // namespace

SkillPresentation::SkillPresentation(const Skill& skill, const std::optional<TrackedSource>& tracked,
                                     const std::optional<EngineError>& readError)
    : content(Library::metadata(skill.body).content), words(wordCount(content)) {
  if (readError) unreadable = unreadText(*readError);
  if (!tracked) return;
  origin = originOf(tracked->source);
  repository = tracked->repository;
  folder = tracked->folder;
  sharedBy = tracked->sharedBy();
  groupID = tracked->groupId;
  if (tracked->groupId) groupSkillID = tracked->skillId;
}

std::string SkillPresentation::unreadText(const EngineError& error) {
  if (auto tooLarge = tooLargeText(error, kTooLarge)) return *tooLarge;
  // The bytes were read but are no document to edit (not UTF-8, say): the
  // host's reason says what to fix.
  if (error.kind() == EngineError::Kind::host && error.hostCode() == "invalid_bundle" && !error.message().empty())
    return std::string(kNotShownBefore) + error.message() + std::string(kNotShownAfter);
  return std::string(kUnread) + error.userMessage();
}

std::optional<std::string> SkillPresentation::tooLargeText(const EngineError& error, std::string_view sentence) {
  const auto size = error.data()["size"].integer();
  const auto limit = error.data()["limit"].integer();
  if (error.kind() != EngineError::Kind::host || error.hostCode() != "too_large" || !size || !limit)
    return std::nullopt;
  // One decimal for the document, so that one just over the limit never
  // reads as the limit itself.
  const QLocale locale;
  return QString::fromUtf8(sentence.data(), static_cast<qsizetype>(sentence.size()))
      .replace(QStringLiteral("{size}"), locale.formattedDataSize(*size, 1))
      .replace(QStringLiteral("{limit}"), locale.formattedDataSize(*limit, 0))
      .toStdString();
}

std::int64_t SkillPresentation::documentWords(std::string_view document) {
  return wordCount(Library::metadata(document).content);
}

std::int64_t SkillPresentation::wordCount(std::string_view text) {
  // Every white-space character separates, so CR LF and runs of spaces are
  // one gap; no character outside the basic plane is white space, so UTF-16
  // units can be tested one by one.
  const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  std::int64_t words = 0;
  bool inWord = false;
  for (const QChar c : decoded) {
    if (c.isSpace()) {
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      ++words;
    }
  }
  return words;
}

}  // namespace ruroz

// Derived values of a skill and the folder-name rule.
#include <QList>
#include <QString>

#include "ruroz_skill_core/skill.h"

namespace ruroz {

std::string Skill::source() const {
  std::string out;
  for (const auto& s : sources) {  // a std::set iterates in ascending order
    if (!out.empty()) out += " \u00B7 ";
    out += s;
  }
  return out;
}

std::optional<std::string> Skill::folderUnlikeName() const {
  std::string folderName = folder().filename().string();
  if (Library::slug(name) == Library::slug(folderName)) return std::nullopt;
  return folderName;
}

std::string Library::slug(std::string_view text) {
  const QString lower = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
  QString out;
  bool pending = false;  // a separator between pieces is due
  for (const uint u : lower.toUcs4()) {
    const char32_t c = u;
    if (QChar::isLetterOrNumber(c) || QChar::isMark(c)) {
      if (pending && !out.isEmpty()) out += u'-';
      pending = false;
      out += QString::fromUcs4(&c, 1);
    } else {
      pending = true;
    }
  }
  return out.toStdString();
}

Revision Revision::presenting(std::string id, Date date, std::string text) {
  return {std::filesystem::path("/host-revisions/" + id), date, std::move(text)};
}

}  // namespace ruroz

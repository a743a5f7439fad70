#include "ruroz_skill_core/qt_text.h"

#include <algorithm>

#include "zevaved_contracts/json_reader.h"

namespace ruroz {

// Spaces and line breaks around the text are cut first (QString::trimmed cuts
// the whole Unicode White_Space set): they say nothing, and escaped they
// would frame the name in codes.
QString shownText(std::string_view text) {
  // Printable ASCII shows as it is, less the spaces around it: the list
  // asks for thousands of names and summaries at a time.
  if (std::ranges::all_of(text, [](char c) { return c >= 0x20 && c < 0x7F; })) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(' ');
    return QString::fromLatin1(text.data() + first, static_cast<qsizetype>(last - first + 1));
  }
  const std::string trimmed = qtext(text).trimmed().toStdString();
  return qtext(zevaved_contracts::json::display_text(trimmed));
}

}  // namespace ruroz

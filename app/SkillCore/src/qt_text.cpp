#include "ruroz_skill_core/qt_text.h"

#include "zevaved_contracts/json_reader.h"

namespace ruroz {

// Spaces and line breaks around the text are cut first (QString::trimmed cuts
// the whole Unicode White_Space set): they say nothing, and escaped they
// would frame the name in codes.
QString shownText(std::string_view text) {
  const std::string trimmed = qtext(text).trimmed().toStdString();
  return qtext(zevaved_contracts::json::display_text(trimmed));
}

}  // namespace ruroz

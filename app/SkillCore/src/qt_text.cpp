#include "ruroz_skill_core/qt_text.h"

#include "zevaved_contracts/json_reader.h"

namespace ruroz {

QString shownText(std::string_view text) { return qtext(zevaved_contracts::json::display_text(text)); }

}  // namespace ruroz

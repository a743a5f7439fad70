#pragma once
// The push buttons of the account header and of the sync status box.
#include <QPushButton>

#include "ruroz_skill_core/qt_text.h"

namespace ruroz {

// A button with the given object name, read out by its text, that Return
// does not press.
inline QPushButton* accountButton(const char* text, const char* name) {
  auto* push = new QPushButton(qtext(text));
  push->setObjectName(name);
  push->setAccessibleName(qtext(text));
  push->setAutoDefault(false);
  return push;
}

}  // namespace ruroz

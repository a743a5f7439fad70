#include "Detail/reader_theme.h"

namespace ruroz {

const ReaderTheme& ReaderTheme::shared() {
  static const ReaderTheme theme;
  return theme;
}

}  // namespace ruroz

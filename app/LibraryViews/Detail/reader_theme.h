#pragma once
// The reader's styles: one shared value, built on first use and never
// changed. The reader builds its widgets from it.
#include <QColor>
#include <QFont>

namespace ruroz {

class ReaderTheme {
 public:
  static const ReaderTheme& shared();

  // Body text, in points.
  double bodySize = 15;
};

}  // namespace ruroz

#pragma once
// The line ends a text is edited with, as the skill's editor and the
// supporting file editor keep them.
#include <QString>

namespace ruroz {

// Every line feed of the text follows a carriage return. A text of mixed
// line ends has no one form to keep: it gets line feeds alone, as the
// document stores them.
inline bool endsLinesWithCrlf(const QString& text) {
  const qsizetype pairs = text.count(QStringLiteral("\r\n"));
  return pairs > 0 && pairs == text.count(u'\n');
}

}  // namespace ruroz

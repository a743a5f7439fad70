#pragma once
// The app keeps its own texts as UTF-8 string views; Qt shows QStrings.
#include <QString>
#include <string_view>

namespace ruroz {

inline QString qtext(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A name, description or other text that came from a file or another
// person, as the app shows it: control characters (C0, DEL, C1), format
// characters (the bidirectional embeddings, overrides, isolates and marks,
// invisible joiners and spaces) and separators other than the plain space
// appear as their codes ("\u{202e}", "\t", "\n"), never applied, so that
// no such text reorders itself, hides characters or draws boxes; malformed
// UTF-8 shows as U+FFFD. The same escapes as the command line's text output;
// spaces and line breaks around the text are left out.
QString shownText(std::string_view text);

}  // namespace ruroz

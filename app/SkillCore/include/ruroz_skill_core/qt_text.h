#pragma once
// The app keeps its own texts as UTF-8 string views; Qt shows QStrings.
#include <QString>
#include <string_view>

namespace ruroz {

inline QString qtext(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace ruroz

#include "web_address.h"

#include <QString>

namespace ruroz::web_address {

std::optional<QUrl> parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

}  // namespace ruroz::web_address

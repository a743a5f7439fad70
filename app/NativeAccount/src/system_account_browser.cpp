#include "ruroz_native_account/system_account_browser.h"

#include <QProcess>
#include <QUrl>

namespace ruroz::SystemAccountBrowser {

bool openInDefaultBrowser(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return false;
  // An argument list, never a command line: the address cannot reach a shell.
  return QProcess::execute(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)}) == 0;
}

}  // namespace ruroz::SystemAccountBrowser

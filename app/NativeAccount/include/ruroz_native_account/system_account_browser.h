#pragma once
// Opening a web address in the user's default browser: the production form
// of the session's browser dependency.
class QUrl;

namespace ruroz::SystemAccountBrowser {

// Only "http" and "https" addresses (the scheme compared in lower case) are
// handed to `xdg-open`, run directly without a shell; true when it exits 0.
// Any other address opens nothing and answers false.
bool openInDefaultBrowser(const QUrl& url);

}  // namespace ruroz::SystemAccountBrowser

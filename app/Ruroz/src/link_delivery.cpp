// Links the system opened with the app, handed to the model: hosted releases
// and shared skills, each to the banner that offers its review.
#include <QStringView>

#include "ruroz_app/ruroz_app.h"

namespace ruroz {

namespace {

// The host exactly as written. URL parsers lower-case a host, but only the
// lower-case spelling names a hosted release.
QStringView writtenHost(QStringView link) {
  const qsizetype colon = link.indexOf(u':');
  if (colon < 0) return {};
  QStringView rest = link.mid(colon + 1);
  if (!rest.startsWith(u"//")) return {};
  rest = rest.mid(2);
  qsizetype end = 0;
  while (end < rest.size() && rest[end] != u'/' && rest[end] != u'?' && rest[end] != u'#') ++end;
  QStringView authority = rest.first(end);
  if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) authority = authority.mid(at + 1);
  if (const qsizetype port = authority.lastIndexOf(u':'); port >= 0) authority = authority.first(port);
  return authority;
}

}  // namespace

void RurozApp::openURLs(const QStringList& links) {
  // Only the last link of one request counts, and it replaces one waiting.
  incomingURL_ = links.isEmpty() ? std::nullopt : std::optional<QString>(links.back());
  deliverSharedSkill();
  raiseLibraryWindow();
}

void RurozApp::deliverSharedSkill() {
  // Before the window shows, the link waits for it.
  if (!windowShown_ || !incomingURL_) return;
  const std::string link = std::exchange(incomingURL_, std::nullopt)->toStdString();
  if (writtenHost(QString::fromStdString(link)) == u"hosted-skill") {
    auto hosted = HostedSkillLink::parse(link);
    // Whatever the parser refused (ids of the wrong form too, which it names
    // as an answer that failed its checks), the user opened a link of no
    // form the app knows: nothing was asked of the service.
    if (hosted)
      model_->setPendingHostedSkill(std::move(*hosted));
    else
      model_->setError(std::string(HostedSkillLink::unsupported));
    return;
  }
  auto shared = SharedSkillLink::fromURL(link);
  if (shared)
    model_->setPendingSharedSkill(std::move(*shared));
  else
    model_->setError(shared.error().message);
}

}  // namespace ruroz

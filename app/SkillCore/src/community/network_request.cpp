// The app's one HTTP GET: a private network manager, a local event loop,
// timers for the idle and total limits, and a body read in chunks so that the
// cap is checked as it grows.
#include "ruroz_skill_core/community/network_request.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include "zevaved_contracts/loopback.h"

namespace ruroz::network {

namespace {

// Small enough that an oversized answer is refused long before it is
// buffered whole; Qt reads no further from the socket until the caller has
// taken these bytes.
constexpr qint64 kChunk = 64 * 1024;

// Errors that Qt raises for an HTTP status rather than for the transfer:
// the status itself is the caller's to judge.
bool fromStatus(QNetworkReply::NetworkError e) {
  return e == QNetworkReply::NoError ||
         (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::UnknownContentError) ||
         e == QNetworkReply::ProtocolInvalidOperationError ||
         (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError);
}

QNetworkRequest prepared(const Request& request) {
  QNetworkRequest r(request.url);
  for (const auto& [name, value] : request.headers) r.setRawHeader(name, value);
  r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  r.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  r.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  r.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
  r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  // The body cap is the guard against a small answer that inflates: Qt's own
  // ratio check would refuse a large, well-compressed body the cap allows.
  r.setDecompressedSafetyCheckThreshold(-1);
  if (request.extraCertificatePEM) {
    auto tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(
        QSslCertificate::fromData(QByteArray::fromStdString(*request.extraCertificatePEM), QSsl::Pem));
    r.setSslConfiguration(tls);
  }
  return r;
}

// One request's run: its reply, what has arrived and how it ended.
class Exchange {
 public:
  Exchange(QNetworkReply* reply, const Request& request, const HeadCheck& readBody, QEventLoop& loop)
      : reply_(reply), request_(request), readBody_(readBody), loop_(loop) {}

  void onHead() {
    if (headSeen_ || settled_) return;
    headSeen_ = true;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    response_.head.status = status.isValid() ? status.toInt() : 0;
    if (reply_->hasRawHeader("Content-Type"))
      response_.head.contentType = reply_->rawHeader("Content-Type").toStdString();
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid()) response_.head.declaredLength = length.toLongLong();
    response_.head.url = reply_->url();
    if (!readBody_ || readBody_(response_.head)) {
      response_.bodyRead = true;
      return;
    }
    settle(std::nullopt);
  }

  void onData() {
    if (settled_) return;
    onHead();
    if (settled_) return;
    while (reply_->bytesAvailable() > 0) {
      const auto room = static_cast<qint64>(request_.bodyCap) + 1 - static_cast<qint64>(response_.body.size());
      const QByteArray chunk = reply_->read(std::min(room, kChunk));
      if (chunk.isEmpty()) break;
      response_.body.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
      if (response_.body.size() > request_.bodyCap) return settle(Failure{Failure::Kind::tooLarge, {}});
    }
  }

  void onFinished() {
    if (settled_) return;
    const auto error = reply_->error();
    if (!headSeen_ && !reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
      return settle(Failure{Failure::Kind::transport, reply_->errorString().toStdString()});
    onData();
    if (settled_) return;
    if (!fromStatus(error)) return settle(Failure{Failure::Kind::transport, reply_->errorString().toStdString()});
    settle(std::nullopt);
  }

  // Ends the run. The transfer is dropped by the caller once the loop has
  // returned, never from inside one of the reply's own signals.
  void settle(std::optional<Failure> failure) {
    if (settled_) return;
    settled_ = true;
    failure_ = std::move(failure);
    loop_.quit();
  }

  // After the drop: a cancelled transfer is told in Qt's own words.
  void dropped() {
    if (failure_ && failure_->kind == Failure::Kind::cancelled && failure_->text.empty())
      failure_->text = reply_->errorString().toStdString();
  }

  bool settled() const { return settled_; }
  std::expected<Response, Failure> result() && {
    if (failure_) return std::unexpected(std::move(*failure_));
    return std::move(response_);
  }

 private:
  QNetworkReply* reply_;
  const Request& request_;
  const HeadCheck& readBody_;
  QEventLoop& loop_;
  Response response_;
  std::optional<Failure> failure_;
  bool headSeen_ = false;
  bool settled_ = false;
};

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string withoutTrailingSlashes(std::string origin) {
  while (origin.ends_with('/')) origin.pop_back();
  return origin;
}

std::string testOrigin(const char* variable, std::string_view built) {
  if (loopbackAllowed())
    if (auto value = environment(variable)) {
      std::string origin = withoutTrailingSlashes(*value);
      if (isLoopbackOrigin(origin)) return origin;
    }
  return withoutTrailingSlashes(std::string(built));
}

}  // namespace

std::expected<Response, Failure> get(const Request& request, const HeadCheck& readBody, std::stop_token stop) {
  if (stop.stop_requested()) return std::unexpected(Failure{Failure::Kind::cancelled, "Operation canceled"});
  QNetworkAccessManager manager;
  manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  QEventLoop loop;
  QNetworkReply* reply = manager.get(prepared(request));
  reply->setReadBufferSize(kChunk);
  Exchange exchange(reply, request, readBody, loop);

  QTimer idle;
  idle.setSingleShot(true);
  idle.setInterval(request.idleTimeout);
  QTimer total;
  total.setSingleShot(true);
  QObject::connect(&idle, &QTimer::timeout, [&] {
    exchange.settle(Failure{Failure::Kind::timedOut, std::string(kTimedOut)});
  });
  QObject::connect(&total, &QTimer::timeout, [&] {
    exchange.settle(Failure{Failure::Kind::timedOut, std::string(kTimedOut)});
  });
  const auto alive = [&] {
    if (!exchange.settled()) idle.start();
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, [&] {
    alive();
    exchange.onHead();
  });
  QObject::connect(reply, &QNetworkReply::readyRead, [&] {
    alive();
    exchange.onData();
  });
  QObject::connect(reply, &QNetworkReply::finished, [&] { exchange.onFinished(); });

  // The stop may come from any thread: it is handed to this thread's loop
  // through an object that dies before the exchange does, so a late stop
  // finds nothing to touch.
  QObject receiver;
  std::stop_callback onStop(stop, [&] {
    QMetaObject::invokeMethod(
        &receiver,
        [&] {
          exchange.settle(Failure{Failure::Kind::cancelled, {}});
        },
        Qt::QueuedConnection);
  });

  idle.start();
  if (request.totalTimeout) total.start(*request.totalTimeout);
  if (!exchange.settled() && !reply->isFinished()) loop.exec();
  if (!exchange.settled()) exchange.onFinished();
  idle.stop();
  total.stop();
  if (reply->isRunning()) reply->abort();
  exchange.dropped();
  auto result = std::move(exchange).result();
  // Gone while the exchange its handlers name is still alive.
  delete reply;
  return result;
}

bool loopbackAllowed() { return environment("ZEVAVED_ALLOW_LOOPBACK_ISSUER") == "1"; }

bool isLoopbackOrigin(std::string_view origin) { return zevaved_contracts::is_loopback_origin(origin); }

std::string gitHubWebOrigin() { return withoutTrailingSlashes(ZEVAVED_GITHUB_WEB_ORIGIN); }
std::string gitHubAPIOrigin() { return testOrigin("ZEVAVED_GITHUB_API_URL", ZEVAVED_GITHUB_API_ORIGIN); }
std::string gitHubRawOrigin() { return testOrigin("ZEVAVED_GITHUB_RAW_URL", ZEVAVED_GITHUB_RAW_ORIGIN); }

}  // namespace ruroz::network

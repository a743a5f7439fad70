// The update notice: the feed address is checked once at start, each check
// fetches the feed on a thread of its own through the app's one GET (no
// redirect followed, the body capped) and reads it there; the outcome comes
// back to the updater's thread, where it is shown.
#include "ruroz_app/app_updater.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QXmlStreamReader>
#include <chrono>
#include <expected>
#include <filesystem>
#include <utility>

#include "ruroz_skill_core/app_file.h"
#include "ruroz_skill_core/build_environment.h"
#include "ruroz_skill_core/community/network_request.h"
#include "ruroz_skill_core/qt_text.h"

#ifndef RUROZ_APPCAST_URL
#define RUROZ_APPCAST_URL ""
#endif

namespace ruroz {

namespace {

// The whole text must be a version number; "2.0-beta" is not one.
std::optional<QVersionNumber> versionFrom(const QString& written) {
  const QString trimmed = written.trimmed();
  qsizetype end = 0;
  const QVersionNumber version = QVersionNumber::fromString(trimmed, &end);
  if (version.isNull() || end != trimmed.size()) return std::nullopt;
  // "2.0" and "2" are the same release.
  return version.normalized();
}

bool isHTTPSPage(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
         url.userInfo().isEmpty();
}

// An https address; plain http only for a loopback test service while the
// loopback switch is on, as the app's other test origins.
std::expected<QString, QString> acceptedFeed(const std::string& address) {
  const QString written = QString::fromStdString(address);
  const QUrl url(written, QUrl::StrictMode);
  if (isHTTPSPage(url)) return written;
  if (url.isValid() && url.scheme() == QLatin1String("http") && network::loopbackAllowed()) {
    constexpr std::string_view scheme = "http://";
    const auto end = address.find_first_of("/?#", scheme.size());
    if (network::isLoopbackOrigin(std::string_view(address).substr(0, end))) return written;
  }
  return std::unexpected(QStringLiteral("The feed address “%1” isn’t an https address.").arg(written));
}

QString organisationName() {
  const QString name = QCoreApplication::organizationName();
  return name.isEmpty() ? QStringLiteral("Ruroz") : name;
}

QString applicationName() {
  const QString name = QCoreApplication::applicationName();
  return name.isEmpty() ? QStringLiteral("Ruroz") : name;
}

// The file QSettings keeps the app's own settings in: the one given, or
// the user's "<config folder>/<organisation>/<application>.conf".
QString settingsPath(const QString& given) {
  if (!given.isEmpty()) return given;
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
         organisationName() + QLatin1Char('/') + applicationName() + QStringLiteral(".conf");
}

// QSettings reads its file, and the lock file it takes beside it to write,
// with blocking opens and without a limit: a pipe at either holds the window
// for good. Each is looked at first, without blocking; one that is no
// regular file of a sane size is moved aside, as the app's other damaged
// files are. Why one was not used, when it was not, and whether it is still
// there (it could not be moved).
struct SettingsFileProblem {
  std::string message;
  bool stillThere = false;
};

std::optional<SettingsFileProblem> settingsFileProblem(const std::filesystem::path& file) {
  for (const std::string& name : {file.filename().string(), file.filename().string() + ".lock"}) {
    const AppFile candidate(file.parent_path(), name, [](std::string_view) { return std::nullopt; });
    if (auto loaded = candidate.load(); !loaded) {
      std::error_code ec;
      return SettingsFileProblem{loaded.error().message,
                                 std::filesystem::exists(std::filesystem::symlink_status(candidate.path(), ec))};
    }
  }
  return std::nullopt;
}

// Said after the file's own problem when it stayed where it was.
constexpr std::string_view settingsKeptInMemory =
    " Until it is moved, the update settings are kept only while Zevaved runs.";

}  // namespace

struct AppUpdater::Outcome {
  enum class Kind { newer, upToDate, failed };
  Kind kind = Kind::failed;
  QString version;  // newer: the offered version as the feed writes it
  QUrl page;        // newer: its release page
  QString reason;   // failed
};

namespace {

using Outcome = AppUpdater::Outcome;

Outcome failed(std::string_view reason, const QString& argument = {}) {
  QString why = qtext(reason);
  if (why.contains(QLatin1String("%1"))) why = why.arg(argument);
  return {Outcome::Kind::failed, {}, {}, why};
}

// The newest item newer than `current`, from an RSS 2.0 document.
Outcome readFeed(const std::string& body, const QVersionNumber& current) {
  QXmlStreamReader xml(QByteArray::fromStdString(body));
  if (!xml.readNextStartElement() || xml.name() != QLatin1String("rss") || !xml.namespaceUri().isEmpty() ||
      xml.attributes().value(QLatin1String("version")) != QLatin1String("2.0"))
    return failed(AppUpdater::notRSS);
  struct Offer {
    QVersionNumber version;
    QString written;
    QString link;
  };
  std::optional<Offer> best;
  bool channel = false;
  while (xml.readNextStartElement()) {
    if (xml.name() != QLatin1String("channel") || !xml.namespaceUri().isEmpty()) {
      xml.skipCurrentElement();
      continue;
    }
    channel = true;
    while (xml.readNextStartElement()) {
      if (xml.name() != QLatin1String("item")) {
        xml.skipCurrentElement();
        continue;
      }
      std::optional<QString> version;
      std::optional<QString> link;
      while (xml.readNextStartElement()) {
        // The version in whichever form the feed writes it: plain or in the
        // self-update framework's namespace; the first one counts.
        if (xml.name() == QLatin1String("version") && !version)
          version = xml.readElementText();
        else if (xml.name() == QLatin1String("link") && xml.namespaceUri().isEmpty() && !link)
          link = xml.readElementText();
        else
          xml.skipCurrentElement();
      }
      if (xml.hasError()) return failed(AppUpdater::notRSS);
      if (!version) continue;
      const auto number = versionFrom(*version);
      if (!number) return failed(AppUpdater::badVersion, version->trimmed());
      if (*number > current && (!best || *number > best->version))
        best = Offer{*number, version->trimmed(), link.value_or(QString()).trimmed()};
    }
  }
  while (!xml.atEnd()) xml.readNext();
  if (xml.hasError() || !channel) return failed(AppUpdater::notRSS);
  if (!best) return {Outcome::Kind::upToDate, {}, {}, {}};
  const QUrl page(best->link, QUrl::StrictMode);
  // Never followed otherwise: the user is sent to a secure page or nowhere.
  if (!isHTTPSPage(page)) return failed(AppUpdater::noSecurePage, best->written);
  return {Outcome::Kind::newer, best->written, page, {}};
}

Outcome fetch(const QString& feed, const QVersionNumber& current, std::stop_token stop) {
  network::Request request;
  request.url = QUrl(feed, QUrl::StrictMode);
  request.headers = {{"Accept", "application/rss+xml, application/xml;q=0.9, text/xml;q=0.8"}, {"User-Agent", "Ruroz"}};
  request.idleTimeout = std::chrono::seconds(AppUpdater::timeoutSeconds);
  request.totalTimeout = std::chrono::seconds(AppUpdater::timeoutSeconds);
  request.bodyCap = AppUpdater::maximumFeedBytes;
  auto answer = network::get(request, {}, std::move(stop));
  if (!answer) {
    switch (answer.error().kind) {
      case network::Failure::Kind::timedOut:
        return failed(AppUpdater::timedOut);
      case network::Failure::Kind::tooLarge:
        return failed(AppUpdater::tooLarge);
      case network::Failure::Kind::transport:
      case network::Failure::Kind::cancelled:
        return failed(AppUpdater::unreachable, QString::fromStdString(answer.error().text));
    }
  }
  if (answer->head.status != 200) return failed(AppUpdater::badStatus, QString::number(answer->head.status));
  return readFeed(answer->body, current);
}

}  // namespace

AppUpdater::Options AppUpdater::defaults() {
  Options options;
  options.feedAddress = RUROZ_APPCAST_URL;
  options.currentVersion = MacBuildEnvironment::buildInfo()["CFBundleShortVersionString"].string().value_or("");
  return options;
}

AppUpdater& AppUpdater::shared() {
  // Kept for the life of the process; its check is ended while the event
  // loop still runs, so that no thread outlives the application object.
  static AppUpdater* const instance = [] {
    auto* updater = new AppUpdater(defaults());
    if (auto* app = QCoreApplication::instance())
      QObject::connect(app, &QCoreApplication::aboutToQuit, updater, [updater] {
        updater->stop_.request_stop();
        if (updater->thread_.joinable()) updater->thread_.join();
      });
    return updater;
  }();
  return *instance;
}

AppUpdater::AppUpdater(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  const QString path = settingsPath(options_.settingsFile);
  const auto problem = settingsFileProblem(std::filesystem::path(path.toStdString()));
  // A file that could not be moved aside is never read: the settings live
  // in memory until the app quits.
  if (problem) {
    settingsProblem_ = problem->message + (problem->stillThere ? std::string(settingsKeptInMemory) : "");
    untoldProblem_ = settingsProblem_;
    qWarning("%s", settingsProblem_->c_str());
  }
  if (!problem || !problem->stillThere) settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
  if (options_.feedAddress.empty()) return;
  auto feed = acceptedFeed(options_.feedAddress);
  if (!feed) {
    qWarning("%s%s", unavailableLog.data(), qUtf8Printable(feed.error()));
    return;
  }
  const auto version = versionFrom(QString::fromStdString(options_.currentVersion));
  if (!version) {
    qWarning("%sThe running version “%s” isn’t a version number.", unavailableLog.data(),
             options_.currentVersion.c_str());
    return;
  }
  feed_ = *feed;
  current_ = *version;
  if (!automaticallyChecks()) return;
  const QDateTime last = setting(lastCheckKey).toDateTime();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // A last check in the future means the clock was set back: it counts as
  // long ago rather than putting the next check off.
  if (!last.isValid() || last > now || last.secsTo(now) >= qint64(automaticIntervalHours) * 3600) begin(false);
}

AppUpdater::~AppUpdater() {
  stop_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void AppUpdater::setPrompts(std::shared_ptr<UserPrompts> prompts) { options_.prompts = std::move(prompts); }

bool AppUpdater::automaticallyChecks() const { return setting(automaticKey, true).toBool(); }

void AppUpdater::setAutomaticallyChecks(bool on) { store(automaticKey, on); }

QVariant AppUpdater::setting(const char* key, const QVariant& fallback) const {
  if (!settings_) return memory_.value(QLatin1String(key), fallback);
  return settings_->value(QLatin1String(key), fallback);
}

void AppUpdater::store(const char* key, const QVariant& value) {
  if (!settings_) {
    memory_.insert(QLatin1String(key), value);
    return;
  }
  settings_->setValue(QLatin1String(key), value);
  settings_->sync();
}

void AppUpdater::checkForUpdates() {
  if (!started()) {
    say(notConfiguredTitle, qtext(notConfiguredText));
    return;
  }
  begin(true);
}

void AppUpdater::begin(bool userAsked) {
  // A check already under way answers the user as well.
  if (checking()) {
    userAsked_ = userAsked_ || userAsked;
    return;
  }
  userAsked_ = userAsked;
  store(lastCheckKey, QDateTime::currentDateTimeUtc());
  stop_ = std::stop_source();
  // The thread posts its outcome and ends; the updater joins it on its own
  // thread, and Qt drops an outcome still queued for a destroyed updater.
  thread_ = std::thread([this, feed = *feed_, current = current_, stop = stop_.get_token()] {
    Outcome outcome = fetch(feed, current, stop);
    QMetaObject::invokeMethod(
        this, [this, outcome = std::move(outcome)]() mutable { finish(std::move(outcome)); }, Qt::QueuedConnection);
  });
}

void AppUpdater::finish(Outcome outcome) {
  if (thread_.joinable()) thread_.join();
  const bool userAsked = std::exchange(userAsked_, false);
  switch (outcome.kind) {
    case Outcome::Kind::newer: {
      const QString body = qtext(newerText).arg(outcome.version, running());
      const auto answer = options_.prompts->alert(std::string(newerTitle), body.toStdString(),
                                                  {std::string(viewReleasePage), std::string(later)});
      if (answer.button == 0) options_.desktop->openURL(outcome.page.toString(QUrl::FullyEncoded).toStdString());
      break;
    }
    case Outcome::Kind::upToDate:
      if (userAsked) say(upToDateTitle, qtext(upToDateText).arg(running()));
      break;
    case Outcome::Kind::failed:
      if (userAsked) say(failedTitle, outcome.reason);
      break;
  }
  emit checkFinished();
}

QString AppUpdater::running() const { return QString::fromStdString(options_.currentVersion).trimmed(); }

void AppUpdater::say(std::string_view title, const QString& body) {
  options_.prompts->alert(std::string(title), body.toStdString(), {std::string(ok)});
}

}  // namespace ruroz

#pragma once
// The app's own update notice. It reads the release feed (an RSS 2.0
// appcast) and, when a newer version is out, tells the user and offers its
// release page. It never downloads, installs or runs anything: updating is
// left to the user's own installation channel.
//
// The feed: an `<rss version="2.0">` document whose `<channel>` holds
// `<item>`s. An item takes part when it has a version: a child element whose
// local name is "version", plain (`<version>`) or in any namespace
// (`<sparkle:version>`), holding a plain version number ("2", "1.4.10").
// Items without one are news and are passed over. The newest item whose
// version is greater than the running one is the offer; its `<link>` must be
// an https address, the page the user is sent to.
#include <QObject>
#include <QVariant>
#include <QString>
#include <QVersionNumber>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "ruroz_app_core/user_prompts.h"

class QSettings;

namespace ruroz {

class AppUpdater : public QObject {
  Q_OBJECT

 public:
  static constexpr std::string_view viewReleasePage = "View Release Page";
  static constexpr std::string_view later = "Later";
  static constexpr std::string_view ok = "OK";
  // %1 the new version, %2 the running one.
  static constexpr std::string_view newerTitle = "A new version of Zevaved is available";
  static constexpr std::string_view newerText = "Zevaved %1 is out; you have %2. Its release page tells you how to get it.";
  static constexpr std::string_view upToDateTitle = "Zevaved is up to date";
  static constexpr std::string_view upToDateText = "You have the newest version, %1.";
  // The informative text is why (one of the reasons below).
  static constexpr std::string_view failedTitle = "Couldn’t check for app updates";
  static constexpr std::string_view notConfiguredTitle = "App updates aren’t set up";
  static constexpr std::string_view notConfiguredText = "This build of Zevaved has no release feed to check.";
  static constexpr std::string_view unavailableLog = "Updater configuration unavailable: ";

  // Why a check failed.
  static constexpr std::string_view unreachable = "The release feed couldn’t be reached: %1";
  static constexpr std::string_view timedOut = "The release feed didn’t answer in time.";
  static constexpr std::string_view tooLarge = "The release feed is larger than 1 MiB.";
  static constexpr std::string_view badStatus = "The release feed answered with HTTP status %1.";
  static constexpr std::string_view notRSS = "The release feed isn’t an RSS 2.0 feed.";
  static constexpr std::string_view badVersion = "The release feed names a version that isn’t a version number: “%1”.";
  static constexpr std::string_view noSecurePage = "The release page of Zevaved %1 isn’t an https address.";

  static constexpr std::int64_t maximumFeedBytes = 1024 * 1024;
  static constexpr int timeoutSeconds = 15;
  // An automatic check at launch is made when the last check is at least
  // this old.
  static constexpr int automaticIntervalHours = 24;

  // Where the flag and the last check time are kept.
  static constexpr const char* automaticKey = "AppUpdates/automaticallyCheck";
  static constexpr const char* lastCheckKey = "AppUpdates/lastCheck";

  struct Options {
    // Empty: no feed, the updater is never started.
    std::string feedAddress;
    // The settings file; empty: the app's own settings.
    QString settingsFile;
    // The running version.
    std::string currentVersion;
    std::shared_ptr<UserPrompts> prompts = unansweredPrompts();
    std::shared_ptr<Desktop> desktop = systemDesktop();
  };
  // This build's feed, the app's settings and its version.
  static Options defaults();

  // The one updater of the app, made (and started) at the first use.
  static AppUpdater& shared();

  // Starts at once: checks the feed address and, when the automatic check is
  // on and the last check is a day old, checks now.
  explicit AppUpdater(Options options, QObject* parent = nullptr);
  ~AppUpdater() override;

  // The window's prompts, once it has them.
  void setPrompts(std::shared_ptr<UserPrompts> prompts);

  // Whether the updater runs: a feed is configured and acceptable.
  bool started() const { return feed_.has_value(); }
  bool checking() const { return thread_.joinable(); }

  bool automaticallyChecks() const;
  void setAutomaticallyChecks(bool on);

  // Why the settings file (or its lock beside it) was not used at start: it
  // was no regular file of a sane size, and was moved aside, or, when it
  // could not be, the settings are kept in memory only. Nothing when it was
  // fine.
  const std::optional<std::string>& settingsProblem() const { return settingsProblem_; }
  // The same, for the window to tell it once: nothing after the first ask
  // (the updater outlives a window that is made again).
  std::optional<std::string> untoldSettingsProblem() { return std::exchange(untoldProblem_, std::nullopt); }

  // The user's check: its outcome is always said, whatever it is.
  void checkForUpdates();

  // What a check found.
  struct Outcome;

 signals:
  // A check has ended, whatever its outcome, and what it found was shown.
  void checkFinished();

 private:
  void begin(bool userAsked);
  void finish(Outcome outcome);
  void say(std::string_view title, const QString& text);
  // The running version as written.
  QString running() const;

  QVariant setting(const char* key, const QVariant& fallback = {}) const;
  void store(const char* key, const QVariant& value);

  Options options_;
  // Null while the settings are kept in memory (see settingsProblem).
  std::unique_ptr<QSettings> settings_;
  QVariantMap memory_;
  std::optional<std::string> settingsProblem_;
  std::optional<std::string> untoldProblem_;
  std::optional<QString> feed_;
  QVersionNumber current_;
  bool userAsked_ = false;
  std::stop_source stop_;
  std::thread thread_;
};

}  // namespace ruroz

#pragma once
// The content of the About window: the app icon, the word mark, the running
// version and build, what the app is for, the web site and privacy links,
// and a note about the app's earlier name. It only reads; the links open in
// the user's browser through the model's desktop.
#include <QString>
#include <QWidget>

#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/build_environment.h"

class QPushButton;

namespace ruroz {

class LibraryModel;

class AboutView : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kDescription =
      "How\u2019s your AI agent setup going? Keep your skills together, in sync and shared with the people you work "
      "with.";
  static constexpr auto kPrivacy = "Privacy";
  static constexpr auto kPreviousName = "Previously Ruroz. Your library and settings carry over.";
  static constexpr int kWidth = 380;
  static constexpr int kDescriptionWidth = 300;

  // `info` holds the build's entries (MacBuildEnvironment::buildInfo()); the
  // version and build are read from it.
  explicit AboutView(LibraryModel& model, const JSONValue& info = MacBuildEnvironment::buildInfo(),
                     QWidget* parent = nullptr);

  // "Version <short version or Development>", then " (<build>)" when the
  // entries have a build.
  static QString versionText(const JSONValue& info);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QPushButton* link(const QString& text, const std::string& address, const char* name);
  void tintLinks();

  LibraryModel& model_;
};

}  // namespace ruroz

// The desktop's opener and the prompts nobody answers.
#include <QProcess>
#include <QString>
#include <QStringList>

#include "ruroz_app_core/user_prompts.h"

namespace ruroz {

namespace {

class Unanswered final : public UserPrompts {
 public:
  AlertAnswer alert(const std::string&, const std::string&, const std::vector<std::string>&,
                    const std::optional<AlertAccessory>&) override {
    return {};
  }
  std::optional<std::filesystem::path> chooseFolder(const std::string&, const std::string&, bool) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> chooseFile(const std::string&) override { return std::nullopt; }
};

// An argument vector, never a command line: the address or path cannot
// reach a shell.
bool openWithDesktop(const QString& target) {
  return QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{target});
}

class SystemDesktop final : public Desktop {
 public:
  bool openURL(const std::string& address) override { return openWithDesktop(QString::fromStdString(address)); }
  bool reveal(const std::filesystem::path& file) override {
    // The folder that holds the file is opened; the file itself is never run.
    return openWithDesktop(QString::fromStdString(file.parent_path().string()));
  }
};

}  // namespace

std::shared_ptr<UserPrompts> unansweredPrompts() { return std::make_shared<Unanswered>(); }
std::shared_ptr<Desktop> systemDesktop() { return std::make_shared<SystemDesktop>(); }

}  // namespace ruroz

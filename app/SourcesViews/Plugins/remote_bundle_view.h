#pragma once
// The sheet that downloads, through the host, a read-only snapshot of a
// plugin bundle in a GitHub repository folder at a branch or tag, so that
// its skills, manifests and declared connections can be read before the
// plugin is installed. Nothing is installed or run here: a successful preview
// hands its inspection and origin text to `accept`, once, and the sheet
// closes. The host checks the address, folder and ref; the sheet only asks
// for a repository.
//
// The opener presents it (window-modal) and must not delete it from inside
// `accept`: delete it later (`deleteLater`) if it must go.
#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "Plugins/plugin_service.h"
#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_skill_core/agent_records.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace ruroz {

class RemoteBundleView : public QDialog {
  Q_OBJECT

 public:
  // The inspection and its origin text.
  using Accept = std::function<void(PluginInspection, std::string)>;

  static constexpr int kWidth = 560;
  static constexpr auto kTitle = "Preview Bundle from GitHub";
  static constexpr auto kPreview = "Preview Files";
  static constexpr auto kDownloading = "Downloading\u2026";

  // Object names: "remoteBundle" (the sheet), "intro", "repository",
  // "folder", "ref", "notice", "error", "progress" (shown while loading),
  // "cancel", "preview" ("Preview Files" or "Downloading…").
  RemoteBundleView(AgentPlugin plugin, PluginService service, Accept accept, QWidget* parent = nullptr);
  ~RemoteBundleView() override;

  // The default button: downloads the bundle the three fields name, as typed.
  void preview();
  // The Cancel button: the download under way is dropped and the sheet closes.
  void cancel();

  const std::string& repository() const { return repository_; }
  const std::string& folder() const { return folder_; }
  const std::string& ref() const { return ref_; }
  bool loading() const { return loading_; }
  const std::optional<std::string>& error() const { return error_; }

  // What a plugin's source description puts in the Repository field: a GitHub
  // web address as it is, one owner/repository pair after GitHub's web
  // prefix; none (the field is left alone) for anything else.
  static std::optional<std::string> prefill(const std::string& sourceDescription);
  // The origin text of a preview: the repository as typed, then "/" and the
  // folder when there is one.
  static std::string origin(const std::string& repository, const std::string& folder);

  // Every way the sheet goes away cancels the download.
  void done(int result) override;
  // Escape and the title bar: nothing while a download runs.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  tasks::Task<void> run(PluginService service, std::string repository, std::string folder, std::string ref);
  void showState();
  // The sheet's height follows what it shows.
  void fit();

  AgentPlugin plugin_;
  PluginService service_;
  Accept accept_;
  std::string repository_;
  std::string folder_;
  std::string ref_;
  bool loading_ = false;
  std::optional<std::string> error_;
  std::optional<tasks::TaskHandle> task_;

  QVBoxLayout* column_ = nullptr;
  QLineEdit* repositoryField_ = nullptr;
  QLineEdit* folderField_ = nullptr;
  QLineEdit* refField_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* preview_ = nullptr;

  // Last, so that a late reply finds nothing to resume once the sheet is gone.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz

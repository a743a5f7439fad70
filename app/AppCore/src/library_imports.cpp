// Bringing a skill folder into the library, adding and forgetting project
// folders, keeping the settings, and opening the release page.
#include <QString>
#include <QUrl>
#include <algorithm>
#include <system_error>

#include "prompt_buttons.h"
#include "ruroz_app_core/library_model.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_platform/root.h"

namespace fs = std::filesystem;
namespace zp = zevaved_platform;

namespace ruroz {

namespace {

constexpr std::string_view kImportMessage =
    "Choose a skill folder containing SKILL.md. It will be copied to your shared library.";
constexpr std::string_view kImportAccept = "Preview Skill";
constexpr std::string_view kNoDescription = "No description";
constexpr std::string_view kImportNote =
    "\n\nCopy this folder and its supporting files into the shared library for Claude and Codex. No scripts will be "
    "executed.";
constexpr std::string_view kAddToLibrary = "Add to Library";
constexpr std::string_view kProjectMessage = "Select a project to include its .agents/skills and .claude/skills folders.";
constexpr std::string_view kProjectAccept = "Add Project";

// The chosen folder's SKILL.md as text. Read through Root, as the host will
// read it: a linked SKILL.md is refused here rather than previewed and then
// refused by the host, and a huge file never reaches the preview.
std::expected<std::string, std::string> skillText(const fs::path& folder) {
  auto root = zp::Root::open(folder);
  if (!root) return std::unexpected(root.error().text());
  auto content = root->read_file("SKILL.md", zevaved_contracts::kMaxSkillMdBytes);
  if (!content) return std::unexpected(content.error().text());
  if (!zevaved_contracts::valid_utf8(content->bytes))
    return std::unexpected((folder / "SKILL.md").string() + ": not UTF-8 text");
  return std::move(content->bytes);
}

// The folder's own name, also when the path ends in a separator.
std::string folderName(const fs::path& folder) {
  fs::path clean = folder.lexically_normal();
  if (!clean.has_filename()) clean = clean.parent_path();
  return clean.filename().string();
}

}  // namespace

void LibraryModel::importFolder() {
  if (!permitNavigation()) return;
  const auto folder = options_.prompts->chooseFolder(std::string(kImportMessage), std::string(kImportAccept), false);
  if (!folder || folder->empty()) return;

  auto text = skillText(*folder);
  if (!text) {
    setError(text.error());
    return;
  }
  const SkillMetadata metadata = Library::metadata(*text);

  const std::string message = "Add " + metadata.name.value_or(folderName(*folder)) + "?";
  const std::string informative = metadata.description.value_or(std::string(kNoDescription)) + std::string(kImportNote);
  AlertAccessory preview;
  preview.kind = AlertAccessory::Kind::readOnlyText;
  preview.text = metadata.content;
  preview.width = 520;
  preview.height = 250;
  preview.fontPoints = 12;
  const auto answer = options_.prompts->alert(message, informative,
                                              {std::string(kAddToLibrary), std::string(kCancel)}, preview);
  if (answer.button != 0) return;

  EngineClient* client = accountSync().host();
  if (!client) {
    noteHostFailure(EngineError::bundledHostMissing());
    return;
  }
  importThroughHost(HostLibrary(*client), *folder, true, true);
}

void LibraryModel::importThroughHost(HostLibrary host, fs::path folder, bool claude, bool codex) {
  tasks_.start(runImport(host, std::move(folder), claude, codex));
}

tasks::Task<void> LibraryModel::runImport(HostLibrary host, fs::path folder, bool claude, bool codex) {
  auto reviewCall = tasks::onClientThread(host.client(), [host, folder, claude, codex](std::stop_token) {
    return host.reviewImport(folder, std::nullopt, claude, codex);
  });
  auto review = co_await reviewCall;
  if (!review) {
    setError(userText(review.error()));
    co_return;
  }

  // The preview alert was the user's confirmation: exactly the reviewed
  // import is applied, without showing the review again.
  auto applyCall = tasks::onClientThread(
      host.client(), [host, reviewed = review->review](std::stop_token) { return host.apply(reviewed); });
  auto installed = co_await applyCall;
  if (!installed) {
    setError(userText(AppFailure(installed.error())));
    co_return;
  }

  // A reply that names no folder still brought the skill in; the list is
  // reloaded without a selection to make.
  std::optional<std::string> select;
  if (*installed) select = (**installed / "SKILL.md").string();
  refresh(std::move(select), false);
}

void LibraryModel::addProject() {
  if (!permitNavigation()) return;
  const auto chosen = options_.prompts->chooseFolder(std::string(kProjectMessage), std::string(kProjectAccept), false);
  if (!chosen || chosen->empty()) return;

  // A folder that went away after it was chosen is said, never listed.
  std::error_code ec;
  const fs::path resolved = fs::canonical(*chosen, ec);
  if (ec) {
    setError(chosen->string() + ": " + ec.message());
    return;
  }
  const std::string path = resolved.string();

  if (std::ranges::find(settings_.projects, path) == settings_.projects.end()) {
    AppSettings changed = settings_;
    changed.projects.push_back(path);
    setSettings(std::move(changed));
    persistSettings();
  }
  setProject(path);
  refresh(std::nullopt, false);
}

void LibraryModel::forgetProject(const std::string& path) {
  if (!permitNavigation()) return;
  AppSettings changed = settings_;
  std::erase(changed.projects, path);
  setSettings(std::move(changed));
  persistSettings();
  if (project_ != path) return;
  setProject(std::string());
  refresh(std::nullopt, false);
}

void LibraryModel::persistSettings() {
  // The settings in memory stay as they are when the file cannot be written.
  if (auto written = settings_.save(library_.support()); !written) setError(written.error().message);
}

void LibraryModel::openReleasePage() {
  const QUrl address(QString::fromStdString(settings_.releaseURL), QUrl::StrictMode);
  // The scheme as written: QUrl lower-cases it, so it is read from the text.
  const bool https = settings_.releaseURL.starts_with("https:");
  if (!address.isValid() || !https || address.scheme() != QStringLiteral("https") || address.host().isEmpty()) {
    setError(std::string(invalidReleasePage));
    return;
  }
  options_.desktop->openURL(address.toString(QUrl::FullyEncoded).toStdString());
}

}  // namespace ruroz

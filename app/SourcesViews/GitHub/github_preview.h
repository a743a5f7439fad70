#pragma once
// A GitHub skill folder as the host reviews it, with the reviewed files
// written to a private temporary folder so the app can show them before
// anything is added. The folder belongs to the result: it is removed when
// the last copy of `copy` goes, so a preview that is dropped, superseded or
// cancelled leaves nothing behind.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_skill_core/community/github_import.h"

namespace ruroz {

// Removes its folder, with everything in it, when destroyed; a folder that
// is already gone or cannot be removed is left as it is.
class PreviewFolder {
 public:
  explicit PreviewFolder(std::filesystem::path root) : root_(std::move(root)) {}
  PreviewFolder(const PreviewFolder&) = delete;
  PreviewFolder& operator=(const PreviewFolder&) = delete;
  ~PreviewFolder();
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

struct ReviewedPreview {
  HostGitHubReview review;
  // The reviewed skill: its local copy, origin, SKILL.md, file count and
  // commit.
  GitHubImport::Preview preview;
  std::shared_ptr<const PreviewFolder> copy;
};

// A folder name typed for the library, with spaces and tabs (any white
// space but line breaks) taken off both ends; a line break stays for the
// host to judge.
std::string trimmedName(std::string_view text);

// Asks the host to review the folder for both agents (the agents chosen
// afterwards apply when the skill is added) and writes the reviewed files.
// A task cancelled before the files are written writes none.
tasks::Task<AppResult<ReviewedPreview>> reviewForPreview(HostLibrary host, HostLibrary::GitHubSource source,
                                                         std::optional<std::string> name);

}  // namespace ruroz

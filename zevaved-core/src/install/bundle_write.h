#pragma once
// Writing a bundle's files durably below a folder: every file is created
// exclusively and written, and then all are flushed together (Root::
// write_files), so that the system writes them back in one go.
#include <expected>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_core/error.h"
#include "zevaved_platform/root.h"

namespace zevaved_contracts {
class Bundle;
}

namespace zevaved_core::install::detail {

// Writes the files below the existing folder `folder`, whose own folders
// exist, and flushes them; `while_flushing` runs while the flushes wait (Root::
// write_files). On failure the error of the first failing file is returned;
// files already written stay, and the files after it are not written.
std::expected<void, Error> write_files(const zevaved_platform::Root& root, std::string_view folder,
                                       std::span<const zevaved_platform::NewFile> files,
                                       std::vector<zevaved_platform::NodeId>* identities = nullptr,
                                       const std::function<void()>& while_flushing = {});

// "<path> is not a plain relative path inside the skill folder; nothing was
// written there".
inline constexpr std::string_view kBundlePathRefused =
    " is not a plain relative path inside the skill folder; nothing was written there";

// Relative, "/"-separated, and every segment a plain name: not empty, not
// "." or "..", without "\\".
bool plain_relative(std::string_view path);

// Writes the bundle's files below `folder`, an existing folder of the root.
// Every path is checked again before anything is written (relative, no
// empty, ".", ".." or "\\" segment): whatever admitted the bundle, nothing
// lands outside `folder`. The folders in between are created through the
// root, which never follows a link. Returns the folders it created, relative
// to `folder`; with `identities`, that receives each file's identity in
// manifest order. `while_flushing` runs while the files' flushes wait.
std::expected<std::set<std::string>, Error> write_bundle(const zevaved_platform::Root& root, std::string_view folder,
                                                         const zevaved_contracts::Bundle& bundle,
                                                         std::vector<zevaved_platform::NodeId>* identities = nullptr,
                                                         const std::function<void()>& while_flushing = {});

}  // namespace zevaved_core::install::detail

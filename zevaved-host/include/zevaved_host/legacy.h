#pragma once
// The legacy app gate: older builds of the desktop application managed the
// library themselves and kept lock files under the library home. While one of
// them runs, the host must not change the library behind its back.
#include <expected>
#include <filesystem>

#include "zevaved_host/rpc_error.h"

namespace zevaved_host::legacy {

inline constexpr std::string_view LEGACY_APP_RUNNING_TEXT =
    "An older version of the zevaved app is using this library. Quit it, then try again.";

// Nothing when no older application holds the library; otherwise the
// retryable "legacy_app_running" refusal. Every I/O problem counts as not
// held. Takes no host lock; any thread may call it.
std::expected<void, service::RpcError> refuse_if_running(const std::filesystem::path& library_home);

}  // namespace zevaved_host::legacy

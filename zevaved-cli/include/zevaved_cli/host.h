#pragma once
// The command line's side of the profile's host.
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_cli/options.h"
#include "zevaved_cli/output.h"
#include "zevaved_contracts/json.h"
#include "zevaved_host/io.h"

namespace zevaved_cli::host {

// The process-wide slot holding a copy of the most recent error object that a
// host reply carried during this run. The entry reads it when it prints an
// error in JSON mode ("error"."host"); null is printed when it is empty.
class HostErrorSlot {
 public:
  void set(zevaved_contracts::json::Value error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
  }
  std::optional<zevaved_contracts::json::Value> get() const {
    std::lock_guard lock(mutex_);
    return error_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    error_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<zevaved_contracts::json::Value> error_;
};

extern HostErrorSlot LAST_HOST_ERROR;

// One connected, handshaken conversation with the profile's host. Requests
// on it are strictly sequential: each call writes one request and reads
// exactly one reply.
struct Client {
  std::string host_version = "unknown";  // from the welcome
  std::uint64_t next_id = 1;
  zevaved_host::Fd socket;
};

// Every reply is waited for this long.
inline constexpr int REPLY_TIMEOUT_SECONDS = 900;
// The event stream treats this long without a frame as a broken stream.
inline constexpr int EVENT_TIMEOUT_SECONDS = 75;

// The next frame's JSON value. The frame's bytes are wiped before release.
std::expected<zevaved_contracts::json::Value, zevaved_host::IoError> read_frame(int socket);

// Sends one request and returns its reply's result, or the host's error
// mapped to a core error (copied into LAST_HOST_ERROR first).
std::expected<zevaved_contracts::json::Value, zevaved_core::Error> call(Client& client, std::string_view method,
                                                                        zevaved_contracts::json::Value params);
// A reply the host answers in pages, read whole: the first page's members,
// each of `lists` (the keys from the reply down to an array) holding every
// page's items in order, and no `next`. Each later page repeats `params`
// with `after` set to the previous page's `next`.
std::expected<zevaved_contracts::json::Value, zevaved_core::Error> call_every_page(
    Client& client, std::string_view method, zevaved_contracts::json::Value params,
    std::span<const std::vector<std::string_view>> lists);
// The same for a reply whose top-level `list` is only passed on: its items
// are kept as the host wrote them, never read, and the result holds them as
// one written array.
std::expected<zevaved_contracts::json::Value, zevaved_core::Error> call_every_page_written(
    Client& client, std::string_view method, zevaved_contracts::json::Value params, std::string_view list);
// The same for a first page that came already (a reply holding one page of
// what `method` pages).
std::expected<zevaved_contracts::json::Value, zevaved_core::Error> read_later_pages(
    Client& client, std::string_view method, zevaved_contracts::json::Value params,
    zevaved_contracts::json::Value first, std::span<const std::vector<std::string_view>> lists);
// The lists the status snapshot pages.
extern const std::vector<std::string_view> SNAPSHOT_LISTS[2];
// The whole status snapshot.
std::expected<zevaved_contracts::json::Value, zevaved_core::Error> status_snapshot(Client& client);
// Reads the reply to request `id` and turns it into its result or error.
std::expected<zevaved_contracts::json::Value, zevaved_core::Error> host_error(Client& client, std::uint64_t id);
// `vault.unlock`, composed as text in one buffer that is wiped after use.
std::expected<zevaved_contracts::json::Value, zevaved_core::Error> unlock_vault(Client& client,
                                                                                std::string_view passphrase,
                                                                                bool create);
// One request whose success is told by a fixed sentence: the output text is
// the message and a newline, the output JSON the method's result.
CommandResult call_with_message(Client& client, std::string_view method, zevaved_contracts::json::Value params,
                                std::string_view message);

// `operation.apply` of a review token: "Installed into {installed}", else
// for a queued upload "Queued for upload as {skillId}; ...", else "Applied.".
CommandResult apply_review(Client& client, std::string_view token);
// Every `sync` verb but `sync status`: `once`, `pause`, `resume`, the verbs
// that name a skill, an operation or a conflict, the reviews `enroll`,
// `install`, `keep-both` and `recover-device`, and both `conflicts` forms.
// Ids holding "/" and missing options are refused before anything is sent.
CommandResult sync_command(Client& client, const std::vector<std::string>& words, const Options& options);
// `recovery.list` as text: each interrupted library change's id and title,
// then its paths indented; "No interrupted library changes" without any.
CommandResult library_recovery(Client& client);

// The `events` stream: subscribes (from `since` when given), prints the
// subscription and then every frame as one compact JSON line on standard
// output until the host closes the stream. Consumes the client. Unless
// `exact`, the lines escape what a terminal would act on (as \u escapes:
// the same JSON values).
CommandResult print_events(Client client, const std::optional<Since>& since, bool exact);

// Every command line that the profile's host serves (serve, auth, sync, rpc,
// groups, events, status without --state, apply, roots add, github token,
// library recovery/list/show). It handles or refuses every word sequence it
// is given; it never hands the words back.
CommandResult run_host_command(const std::vector<std::string>& words, const Options& options);

}  // namespace zevaved_cli::host

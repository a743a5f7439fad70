// serve, rpc, status and events: the host-facing commands that are not about
// one domain.
#include "host_commands.h"

#include "../main/render.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>

#include "zevaved_core/error_text.h"
#include "zevaved_cli/commands.h"
#include "zevaved_cli/everyday.h"
#include "zevaved_host/host.h"
#include "zevaved_host/issuer.h"
#include "zevaved_host/lease.h"
#include "zevaved_host/profile_record.h"
#include "zevaved_host/protocol.h"
#include "zevaved_platform/fault.h"
#include "zevaved_platform/memory.h"

namespace zevaved_cli::host {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using zevaved_core::Error;

namespace {

constexpr std::string_view kAppBuildNeedsTemporary = "--app-build is only for serve --temporary";
constexpr std::string_view kAppBuildShort = "--app-build needs a short id";
constexpr std::size_t kMaxAppBuildBytes = 128;
constexpr std::string_view kHostLease = "host lease: ";
constexpr std::string_view kAnotherHost = "another zevaved host is running for ";
constexpr std::string_view kParams = "params: ";
constexpr auto kTemporaryIdle = std::chrono::seconds(30);
// Enough to list tens of thousands of skills without handing memory back
// between calls.
constexpr std::size_t kKeptHeapBytes = std::size_t{128} << 20;

std::chrono::nanoseconds temporary_idle_timeout() {
  // Read only in builds with tests: a release build keeps the fixed value.
  if (auto shortened = zevaved_platform::fault::test_milliseconds(IDLE_TIMEOUT_ENV)) return *shortened;
  return kTemporaryIdle;
}

// The host's failure text decides the exit status. An engine failure comes
// as its text form and keeps its own kind, printed once.
Error classify_stop(const std::string& text) {
  if (auto form = zevaved_core::read_text_form(text)) return Error(form->kind, std::string(form->message));
  if (text.find("incompatible state") != std::string::npos || text.find("needs a newer zevaved") != std::string::npos)
    return Error::incompatible_state(text);
  if (text.find("another zevaved process owns") != std::string::npos) return Error::busy(text);
  return Error::internal(text);
}

// One JSON line; in text mode with every character `shown` would escape
// written as a \u escape (the same value), in JSON mode exactly as written
// but for the terminal's controls.
void print_line(const json::Value& value, bool exact) {
  const std::string line = (exact ? render::json_exact(json::write(value)) : render::json_shown(value)) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

CommandResult serve_command(const Options& options) {
  if (options.app_build) {
    if (!options.temporary) return std::unexpected(Error::invalid_input(std::string(kAppBuildNeedsTemporary)));
    if (options.app_build->empty() || options.app_build->size() > kMaxAppBuildBytes)
      return std::unexpected(Error::invalid_input(std::string(kAppBuildShort)));
  }
  const ProfileArgs args = ProfileArgs::from_options(options);
  auto profile = resolve_profile(args);
  if (!profile) return std::unexpected(profile.error());
  auto pins = resolve_pins(*profile, args);
  if (!pins) return std::unexpected(pins.error());
  if (auto made = zevaved_host::profile::create_private_dir(profile->state_dir); !made)
    return std::unexpected(Error::internal(made.error().text()));

  auto lease = zevaved_host::HostLease::try_acquire(profile->state_dir);
  if (!lease) return std::unexpected(Error::internal(std::string(kHostLease) + lease.error().text()));
  if (!*lease)
    return std::unexpected(Error::busy(std::string(kAnotherHost) + zevaved_host::profile::path_text(profile->state_dir)));

  // A listing of a large library is built and freed on every call; the
  // memory it took is kept for the next one, until the host is quiet.
  zevaved_platform::keep_freed_heap_memory(kKeptHeapBytes);
  zevaved_host::service::ServeOptions serve;
  serve.profile = *profile;
  serve.issuer = pins->issuer;
  // The issuer was admitted by the profile record under the same rule.
  serve.allow_loopback_issuer = zevaved_host::http::loopback_issuer_allowed();
  serve.library_home = pins->library_home;
  serve.app_build = options.app_build;
  if (options.temporary) serve.idle_timeout = temporary_idle_timeout();
  serve.vault = zevaved_host::vault::for_profile(profile->name, profile->state_dir);

  auto stopped = zevaved_host::service::run(std::move(serve), std::move(**lease));
  if (!stopped) return std::unexpected(classify_stop(stopped.error()));
  json::Value result = json::Value::object();
  result.add("stopped", true);
  return Output{std::string(), std::move(result)};
}

CommandResult status_command(Client& client, const std::vector<std::string>&, const Options&) {
  auto snapshot = status_snapshot(client);
  if (!snapshot) return std::unexpected(snapshot.error());
  std::string text = status_text(*snapshot);
  return Output{std::move(text), std::move(*snapshot)};
}

CommandResult rpc_command(Client& client, const std::vector<std::string>& words, const Options&) {
  json::Value params = json::Value::object();
  if (words.size() == 3) {
    auto parsed = json::parse(words[2]);
    if (!parsed) return std::unexpected(Error::invalid_input(std::string(kParams) + parsed.error().text()));
    params = std::move(*parsed);
  }
  auto result = call(client, words[1], std::move(params));
  if (!result) return std::unexpected(result.error());
  std::string text = render::json_shown(json::canonical(*result)) + "\n";
  return Output{std::move(text), std::move(*result)};
}

CommandResult events_command(Client& client, const std::vector<std::string>&, const Options& options) {
  if (options.schedule) {
    json::Value params = json::Value::object();
    params.add("enabled", true);
    if (auto set = call(client, "scheduler.set", std::move(params)); !set) return std::unexpected(set.error());
  }
  return print_events(std::move(client), options.since, options.json);
}

CommandResult print_events(Client client, const std::optional<Since>& since, bool exact) {
  json::Value params = json::Value::object();
  if (since) {
    json::Value point = json::Value::object();
    point.add("cursor", since->cursor).add("session", since->session);
    params.add("since", std::move(point));
  } else {
    params.add("since", nullptr);
  }
  auto subscribed = call(client, "events.subscribe", std::move(params));
  if (!subscribed) return std::unexpected(subscribed.error());
  json::Value line = json::Value::object();
  line.add("subscribed", *subscribed);
  print_line(json::canonical(line), exact);

  while (true) {
    timeval tv{EVENT_TIMEOUT_SECONDS, 0};
    ::setsockopt(client.socket.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto frame = read_frame(client.socket.get());
    if (!frame) {
      client.socket.reset();
      // The host closing the stream is its normal end.
      if (frame.error().kind == zevaved_host::IoKind::UnexpectedEof) return Output{std::string(), std::move(*subscribed)};
      return std::unexpected(Error::busy("host connection: " + frame.error().text()));
    }
    print_line(*frame, exact);
  }
}

}  // namespace zevaved_cli::host

// github token set, status and clear: the GitHub token that the host keeps
// for private imports. The token comes from standard input only, never from
// an argument, where other users of the computer could read it.
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host_commands.h"
#include "zevaved_cli/everyday.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/names/text.h"
#include "zevaved_host/io.h"

namespace zevaved_cli::host {

namespace json = zevaved_contracts::json;
using zevaved_core::Error;

namespace {

constexpr std::string_view kReadingToken = "reading the token from standard input: {}";
constexpr std::string_view kNotUtf8 = "the input is not UTF-8 text";
constexpr std::string_view kStored = "GitHub token stored for {}\n";
constexpr std::string_view kStoredFor = "A GitHub token for {} is stored\n";
constexpr std::string_view kNoToken = "No GitHub token is stored\n";
constexpr std::string_view kRemoved = "GitHub token removed";

Error reading_failed(std::string_view why) {
  return Error::invalid_input(zevaved_contracts::fill(kReadingToken, {why}));
}

// All of standard input, as UTF-8 text.
std::expected<everyday::Secret, Error> read_standard_input() {
  everyday::Secret input;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(reading_failed(zevaved_host::IoError::from_errno(errno).text()));
    if (got == 0) break;
    input.bytes().append(buffer, static_cast<std::size_t>(got));
  }
  std::fill(std::begin(buffer), std::end(buffer), '\0');
  if (!zevaved_contracts::valid_utf8(input.bytes())) return std::unexpected(reading_failed(kNotUtf8));
  return input;
}

// The login as a text line shows it (escaped: it is GitHub's text), or "?"
// when it is not a string.
std::string login_of(const json::Value& value) {
  const json::Value* m = value.is_object() ? value.find("login") : nullptr;
  return m && m->is_string() ? json::display_text(m->as_string()) : std::string("?");
}

}  // namespace

CommandResult github_token_set_command(Client& client, const std::vector<std::string>&, const Options&) {
  auto input = read_standard_input();
  if (!input) return std::unexpected(input.error());
  // An empty token is still sent: the host judges every token.
  json::Value params = json::Value::object();
  params.add("token", zevaved_core::manage::text::trim(input->bytes()));
  auto result = call(client, "github.token.set", std::move(params));
  if (!result) return std::unexpected(result.error());
  std::string text = zevaved_contracts::fill(kStored, {login_of(*result)});
  return Output{std::move(text), std::move(*result)};
}

// Decided by `stored`: a secret stored without a login is still a stored
// token, shown with "?".
CommandResult github_token_status_command(Client& client, const std::vector<std::string>&, const Options&) {
  auto result = call(client, "github.token.status", json::Value::object());
  if (!result) return std::unexpected(result.error());
  const json::Value* stored = result->is_object() ? result->find("stored") : nullptr;
  std::string text = stored && *stored == json::Value(true)
                         ? zevaved_contracts::fill(kStoredFor, {login_of(*result)})
                         : std::string(kNoToken);
  return Output{std::move(text), std::move(*result)};
}

CommandResult github_token_clear_command(Client& client, const std::vector<std::string>&, const Options&) {
  return call_with_message(client, "github.token.clear", json::Value::object(), kRemoved);
}

}  // namespace zevaved_cli::host

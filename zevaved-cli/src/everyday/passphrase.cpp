// Passphrase entry, this computer's name and the collection lookup.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "zevaved_cli/everyday.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_host/io.h"

extern char** environ;

namespace zevaved_cli::everyday {

namespace json = zevaved_contracts::json;
using zevaved_core::Error;
using zevaved_host::Fd;
using zevaved_host::IoError;

namespace {

constexpr std::string_view kFdRange = "--passphrase-fd must name a descriptor other than 0-2";
constexpr std::string_view kNotReadable = "descriptor {} is not open for reading";
constexpr std::string_view kNotUtf8 = "the passphrase is not UTF-8";
constexpr std::string_view kTerminalRequired = "a terminal is required to read the passphrase ({})";
constexpr std::string_view kNoMatch = "the passphrases did not match";
constexpr std::string_view kThisComputer = "this computer";
// "zevaved CLI on {} ({})": the computer's name, then the platform.
constexpr std::string_view kDeviceNamePrefix = "zevaved CLI on ";
constexpr std::string_view kPlatformLabel = "Linux";
constexpr std::size_t kMaxPassphraseBytes = 4096;
constexpr std::size_t kMaxDeviceNameChars = 100;

std::string fill(std::string_view tmpl, std::string_view value) {
  std::string out(tmpl);
  out.replace(out.find("{}"), 2, value);
  return out;
}

std::expected<Secret, Error> read_descriptor(int n) {
  if (n < 3) return std::unexpected(Error::invalid_input(std::string(kFdRange)));
  const int flags = ::fcntl(n, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY)
    return std::unexpected(Error::invalid_input(fill(kNotReadable, std::to_string(n))));
  Fd fd(n);  // closed on every path from here
  Secret buffer;
  buffer.bytes().resize(kMaxPassphraseBytes);
  std::size_t got = 0;
  while (got < kMaxPassphraseBytes) {
    ssize_t r = ::read(fd.get(), buffer.bytes().data() + got, kMaxPassphraseBytes - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(Error::invalid_input(IoError::from_errno(errno).text()));
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  std::string_view text(buffer.bytes().data(), got);
  if (!zevaved_contracts::valid_utf8(text)) return std::unexpected(Error::invalid_input(std::string(kNotUtf8)));
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  Secret out;
  out.bytes().reserve(text.size());
  out.bytes().append(text);
  return out;
}

// One line typed at the terminal with echo off.
std::expected<Secret, IoError> prompt(std::string_view text) {
  Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.valid()) return std::unexpected(IoError::from_errno(errno));
  for (std::string_view rest = text; !rest.empty();) {
    ssize_t w = ::write(tty.get(), rest.data(), rest.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return std::unexpected(IoError::from_errno(errno));
    rest.remove_prefix(static_cast<std::size_t>(w));
  }
  termios saved{};
  const bool has_termios = ::tcgetattr(tty.get(), &saved) == 0;
  if (has_termios) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(tty.get(), TCSAFLUSH, &quiet);
  }
  Secret line;
  line.bytes().reserve(kMaxPassphraseBytes);
  std::expected<Secret, IoError> out;
  while (true) {
    char c;
    ssize_t r = ::read(tty.get(), &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      out = std::unexpected(IoError::from_errno(errno));
      break;
    }
    if (r == 0 || c == '\n') {
      if (!line.bytes().empty() && line.bytes().back() == '\r') line.bytes().pop_back();
      out = std::move(line);
      break;
    }
    // Kept within the reserved capacity, so the buffer never moves.
    if (line.bytes().size() < line.bytes().capacity()) line.bytes().push_back(c);
  }
  if (has_termios) ::tcsetattr(tty.get(), TCSAFLUSH, &saved);
  return out;
}

std::optional<std::string> valid_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !zevaved_contracts::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// The standard output of `hostname`, when it ran at all and printed UTF-8.
std::optional<std::string> hostname_command() {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  Fd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char name[] = "hostname";
  char* argv[] = {name, nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, name, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  write_end.reset();
  if (spawned != 0) return std::nullopt;
  std::string out;
  char buf[512];
  while (true) {
    ssize_t r = ::read(read_end.get(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!zevaved_contracts::valid_utf8(out)) return std::nullopt;
  const auto first = out.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return std::string();
  return out.substr(first, out.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// The first `limit` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == limit) return text.substr(0, i);
  }
  return text;
}

}  // namespace

void Secret::wipe() { zevaved_contracts::wipe(bytes_); }

std::expected<Secret, Error> read_passphrase(std::optional<std::int32_t> descriptor, bool confirm) {
  if (descriptor) return read_descriptor(*descriptor);
  auto first = prompt(confirm ? NEW_PASSPHRASE_PROMPT : PASSPHRASE_PROMPT);
  if (!first) return std::unexpected(Error::invalid_input(fill(kTerminalRequired, first.error().text())));
  if (!confirm) return std::move(*first);
  auto second = prompt(REPEAT_PASSPHRASE_PROMPT);
  if (!second) return std::unexpected(Error::invalid_input(second.error().text()));
  if (second->bytes() != first->bytes()) return std::unexpected(Error::invalid_input(std::string(kNoMatch)));
  return std::move(*first);
}

std::string default_device_name() {
  std::optional<std::string> computer = valid_env("HOSTNAME");
  if (!computer) computer = valid_env("COMPUTERNAME");
  if (!computer) computer = hostname_command();
  const std::string name = computer && !computer->empty() ? *computer : std::string(kThisComputer);
  return first_chars(std::string(kDeviceNamePrefix) + name + " (" + std::string(kPlatformLabel) + ")",
                     kMaxDeviceNameChars);
}

std::optional<json::Value> find_collection(const json::Value* collections, const json::Value& chosen) {
  if (!collections || !collections->is_array()) return std::nullopt;
  static const json::Value kNull;
  const json::Value* wanted = chosen.find("collectionId");
  if (!wanted) wanted = &kNull;
  for (const auto& element : collections->as_array()) {
    const json::Value* key = element.is_object() ? element.find("key") : nullptr;
    if (!key || !key->is_object()) continue;
    const json::Value* id = key->find("collectionId");
    if ((id ? *id : kNull) == *wanted) return element;
  }
  return std::nullopt;
}

}  // namespace zevaved_cli::everyday

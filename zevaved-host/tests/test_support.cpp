#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zevaved_host::testing {

namespace fs = std::filesystem;

namespace {
std::optional<std::string> get(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}
void put(const std::string& name, const std::optional<std::string>& value) {
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}
}  // namespace

EnvVar::EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)), saved_(get(name_)) {
  put(name_, value);
}
EnvVar::~EnvVar() { put(name_, saved_); }

void Sandbox::SetUp() {
  char tmpl[] = "/tmp/zvh-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  root = tmpl;
  home = root / "home";
  runtime = root / "run";
  fs::create_directories(home);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  set_env("HOME", home.string());
  set_env("XDG_STATE_HOME", std::nullopt);
  set_env("XDG_RUNTIME_DIR", runtime.string());
  set_env("ZEVAVED_ALLOW_LOOPBACK_ISSUER", std::nullopt);
}

void Sandbox::TearDown() {
  for (auto& [name, value] : saved_) put(name, value);
  saved_.clear();
  std::error_code ec;
  // Folders a test made unreadable must be opened up before removal.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, ec);
  }
  fs::remove_all(root, ec);
}

void Sandbox::set_env(const std::string& name, std::optional<std::string> value) {
  if (!saved_.contains(name)) saved_[name] = get(name);
  put(name, value);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

unsigned mode_of(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace zevaved_host::testing

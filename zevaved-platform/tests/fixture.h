#pragma once
// Real folders in a temporary directory, and small helpers to fill them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "zevaved_platform/fault.h"
#include "zevaved_platform/root.h"

namespace zvtest {

namespace fs = std::filesystem;

class TempDir {
 public:
  explicit TempDir(const char* base = nullptr) {
    std::string tmpl = std::string(base ? base : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp")) +
                       "/zv-platform-XXXXXX";
    char* made = ::mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(made);
  }
  ~TempDir() {
    std::error_code ec;
    // Make every folder writable again so that a test that removed write
    // permission does not leave the folder behind.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

inline void write(const fs::path& p, const std::string& bytes, bool executable = false) {
  fs::create_directories(p.parent_path());
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  fs::permissions(p, executable ? fs::perms(0755) : fs::perms(0644));
}

inline std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Every entry below a folder with its kind, mode and contents, so that a
// test can prove that nothing there changed.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    std::string desc = std::to_string(mode_of(e.path())) + ":";
    if (e.is_symlink()) desc += "link:" + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file()) desc += "file:" + read(e.path());
    else desc += "dir";
    out[rel] = desc;
  }
  return out;
}

inline zevaved_platform::Root open_root(const fs::path& p) {
  auto r = zevaved_platform::Root::open(p);
  if (!r) throw std::runtime_error(r.error().text());
  return std::move(*r);
}

// "<text of the error>" or "ok", for compact expectations.
template <class T>
std::string outcome(const zevaved_platform::Result<T>& r) {
  return r ? std::string("ok") : r.error().text();
}

}  // namespace zvtest

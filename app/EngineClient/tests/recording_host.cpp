// A stand-in host program that records how it was started (arguments,
// environment, open descriptors, working folder, session) into the file
// named by RECORD_FILE, appending, then fails with exit status 1.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  const char* path = std::getenv("RECORD_FILE");
  if (!path) return 2;
  std::string out = "start\n";
  for (int i = 1; i < argc; ++i) out += std::string("arg ") + argv[i] + "\n";
  for (char** e = environ; *e; ++e) out += std::string("env ") + *e + "\n";
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    while (dirent* entry = ::readdir(d)) {
      if (entry->d_name[0] == '.') continue;
      if (std::atoi(entry->d_name) != own) out += std::string("fd ") + entry->d_name + "\n";
    }
    ::closedir(d);
  }
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) out += std::string("cwd ") + cwd + "\n";
  out += std::string("leader ") + (::getsid(0) == ::getpid() ? "yes" : "no") + "\n";
  if (FILE* f = std::fopen(path, "a")) {
    std::fputs(out.c_str(), f);
    std::fclose(f);
  }
  std::fputs("recording host: started\nrecording host: giving up\n", stderr);
  return 1;
}

#pragma once
// A socket that another account answers, in a folder of this user's, for
// tests run as root: a child binds the socket as root, then takes the other
// account's effective user id and listens, so that a client finds that
// account in the peer's credentials. The child is killed when this goes.
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>

namespace foreign_listener {

inline constexpr uid_t kNobody = 65534;

class ForeignListener {
 public:
  explicit ForeignListener(const std::string& path, uid_t account = kNobody) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
          ::seteuid(account) != 0 || ::listen(fd, 4) != 0)
        ::_exit(30);
      const char c = 'r';
      (void)::write(ready[1], &c, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    listening_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~ForeignListener() { stop(); }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  // Whether the child listens as the other account.
  bool listening() const { return listening_; }
  pid_t pid() const { return pid_; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool listening_ = false;
};

}  // namespace foreign_listener

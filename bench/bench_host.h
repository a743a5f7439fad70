#pragma once
// A real host for the benches that talk to one: `zevaved serve` started in
// the environment set up so far (its standard error discarded), and a
// handshaken connection once it answers.
#include <fcntl.h>
#include <spawn.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "zevaved_host/profile.h"
#include "zevaved_host/protocol.h"
#include "zevaved_host/unix_socket.h"

extern char** environ;

namespace bench_host {

inline pid_t spawn_host(const char* program) {
  char serve[] = "serve";
  char* argv[] = {const_cast<char*>(program), serve, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ::posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A connection to the default profile's host, handshaken as a command line;
// not valid when no host answered within `within`.
inline zevaved_host::Fd connect_host(std::chrono::seconds within) {
  const std::string endpoint = *zevaved_host::Profile::for_user("default")->endpoint();
  const auto deadline = std::chrono::steady_clock::now() + within;
  zevaved_host::Fd socket;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto c = zevaved_host::unix::Connection::connect(endpoint)) {
      socket = c->release();
      if (zevaved_host::handshake(socket.get(), "cli")) return socket;
      socket.reset();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::fprintf(stderr, "no host answered\n");
  return socket;
}

}  // namespace bench_host

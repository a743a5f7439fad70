// Shared helpers of the command-line tests.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevaved_testsupport/build_paths.h"

extern char** environ;

using Args = std::vector<std::string>;

// A private folder for one test, removed afterwards.
struct Scratch {
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zevaved-cli-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::filesystem::path path;
};

// An argument list as one readable line for failure messages: [a][b][].
inline std::string show(const Args& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

struct Run {
  std::string out, err;
  int status = -1;
};

// Runs `program` with these arguments; standard input is empty, or holds
// `input` (from an unlinked temporary file).
inline Run run_program(const std::string& program, const Args& args,
                       const std::optional<std::string>& input = std::nullopt) {
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe(out_pipe), 0);
  EXPECT_EQ(pipe(err_pipe), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int input_fd = -1;
  if (input) {
    std::string name = (std::filesystem::temp_directory_path() / "zevaved-stdin-XXXXXX").string();
    input_fd = mkstemp(name.data());
    EXPECT_GE(input_fd, 0);
    unlink(name.c_str());
    EXPECT_EQ(write(input_fd, input->data(), input->size()), static_cast<ssize_t>(input->size()));
    lseek(input_fd, 0, SEEK_SET);
    posix_spawn_file_actions_adddup2(&actions, input_fd, 0);
    posix_spawn_file_actions_addclose(&actions, input_fd);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (input_fd >= 0) close(input_fd);
  close(out_pipe[1]);
  close(err_pipe[1]);
  Run run;
  EXPECT_EQ(spawned, 0);
  // Read both pipes together so that neither can fill up and stall the child.
  // Reading ends when both pipes close, or once the child has exited and its
  // pipes hold nothing more (a temporary host it started may keep them open),
  // or after 120 s as a guard against a hung command.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_fds = 2;
  int wstatus = 0;
  bool reaped = spawned != 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (open_fds > 0 && std::chrono::steady_clock::now() < give_up) {
    const int ready = poll(fds, 2, reaped ? 0 : 100);
    if (ready < 0) break;
    if (ready == 0) {
      if (reaped) break;
      if (waitpid(pid, &wstatus, WNOHANG) == pid) reaped = true;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  if (!reaped && spawned == 0) {
    if (open_fds > 0 && std::chrono::steady_clock::now() >= give_up) {
      ADD_FAILURE() << "the command was still running after 120 s";
      ::kill(pid, SIGKILL);
    }
    reaped = waitpid(pid, &wstatus, 0) == pid;
  }
  if (reaped && spawned == 0 && WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  return run;
}

// Runs the built program with these arguments (see run_program).
inline Run run_zevaved(const Args& args, const std::optional<std::string>& input = std::nullopt) {
  return run_program(ZEVAVED_BINARY, args, input);
}


#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support.h"
#include "zevaved_lifecycle/runner.h"

namespace zevaved_lifecycle::runner {
namespace {

using namespace std::chrono_literals;

TEST(OutputReason, TakesTheFirstTextLineOfStandardErrorElseStandardOutput) {
  const std::string long_line(300, 'x');
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";  // 200 two-byte characters
  struct Case { const char* out; std::string err; std::int32_t status; std::string reason; };
  const Case cases[] = {
      {"", "", 3, "exit 3: no output"},
      {"word\n", "\n  \r\n\t\n", 1, "exit 1: word"},
      {"ignored", "\n   first text  \r\nsecond line\n", 4, "exit 4: first text"},
      {"", long_line, 1, "exit 1: " + long_line.substr(0, 200)},
      {"", wide + "\n", 1, "exit 1: " + wide},
      {"", "\xE2\x80\x83spaced\xE2\x80\x83", 2, "exit 2: spaced"},  // Unicode white space is trimmed
      {"killed", "", -1, "exit -1: killed"},
  };
  for (const auto& c : cases) EXPECT_EQ((Output{c.out, c.err, c.status}.reason()), c.reason) << c.err;
}

TEST(LaunchFailure, AMissingProgramIsUnsupportedAnyOtherFailureInternal) {
  testing::RecordingRunner recording;
  recording.answers[{"systemctl", "--user", "is-active", "x"}] = Output{"active\n", "", 0};
  auto ran = recording.run("systemctl", {"--user", "is-active", "x"});
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->stdout_text, "active\n");
  auto missing = recording.run("launchctl", {"list"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(recording.calls.size(), 2u);

  const auto unsupported = launch_failure("launchctl", missing.error());
  EXPECT_EQ(unsupported.kind(), zevaved_core::ErrorKind::Unsupported);
  EXPECT_EQ(unsupported.message(), "launchctl is not available on this computer");
  const auto internal = launch_failure("reg", std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(internal.kind(), zevaved_core::ErrorKind::Internal);
  EXPECT_EQ(internal.message(), "reg: Permission denied");
}

TEST(SystemRunner, RunsRealProgramsWithoutAShell) {
  SystemRunner runner;
  // Ten megabytes on standard error while standard output is written too:
  // both pipes are drained together, so neither stalls the program.
  auto loud = runner.run("sh", {"-c", "head -c 10000000 /dev/zero >&2; echo done; exit 3"});
  ASSERT_TRUE(loud);
  EXPECT_EQ(loud->stderr_text.size(), 10'000'000u);
  EXPECT_EQ(loud->stdout_text, "done\n");
  EXPECT_EQ(loud->status, 3);

  // Arguments arrive one by one, unexpanded; input is the null device.
  auto echoed = runner.run("printf", {"%s|", "a b", "$HOME", "*"});
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->stdout_text, "a b|$HOME|*|");
  auto input = runner.run("cat", {});
  ASSERT_TRUE(input);
  EXPECT_EQ(input->stdout_text, "");

  auto signalled = runner.run("sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(signalled);
  EXPECT_EQ(signalled->status, -1);
  EXPECT_TRUE(signalled->reason().starts_with("exit -1:"));

  auto lossy = runner.run("printf", {"\\377ok"});
  ASSERT_TRUE(lossy);
  EXPECT_EQ(lossy->stdout_text, "\xEF\xBF\xBDok");

  auto missing = runner.run("zevaved-no-such-tool", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(launch_failure("zevaved-no-such-tool", missing.error()).message(),
            "zevaved-no-such-tool is not available on this computer");

  // A descriptor this process leaves open across exec is not passed on.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  auto fds = runner.run("sh", {"-c", "test -e /proc/$$/fd/" + std::to_string(stray)});
  ::close(stray);
  ASSERT_TRUE(fds);
  EXPECT_EQ(fds->status, 1);
}

TEST(SystemRunner, ACommandPastTheLimitIsKilledWithItsGroup) {
  testing::EnvScope limit{{RUN_LIMIT_ENV, "300"}};
  SystemRunner runner;
  const auto started = std::chrono::steady_clock::now();
  auto slow = runner.run("sh", {"-c", "sleep 30 & sleep 30"});
  ASSERT_TRUE(slow);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(slow->status, -1);
  EXPECT_EQ(slow->stderr_text, "timed out after 120 s");
  EXPECT_EQ(slow->reason(), "exit -1: timed out after 120 s");
}

TEST(SystemRunner, ADetachedChildOutlivesItsParentAndAnInterrupt) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    // Stands for zevaved in a terminal: its own process group, which the
    // terminal's interrupt reaches.
    ::setpgid(0, 0);
    SystemRunner runner;
    auto pid = runner.spawn_detached("/bin/sleep", {"30"});
    const std::uint32_t value = pid ? *pid : 0;
    if (::write(report[1], &value, sizeof value) != sizeof value) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  std::uint32_t child = 0;
  ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(report[0]);
  ASSERT_NE(child, 0u);
  ::kill(-parent, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(parent, &status, 0), parent);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  std::this_thread::sleep_for(100ms);
  const pid_t pid = static_cast<pid_t>(child);
  EXPECT_EQ(::kill(pid, 0), 0) << "the detached child died with its parent";
  EXPECT_EQ(::getpgid(pid), pid);
  ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace zevaved_lifecycle::runner

#pragma once
// The copying of the state database's write-ahead log into the database file
// (SQLite's checkpoint), moved off the commits that fill the log.
#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "zevaved_core/db.h"

struct sqlite3;

namespace zevaved_core {

// A commit is durable once it is in the log (synchronous FULL flushes the
// log at each commit); the copy into the database file only keeps the log
// short. SQLite makes that copy, and flushes the file, inside the commit that
// takes the log past 1,000 pages: a request that stores a large document
// would wait for it. Here that commit only wakes a thread of the engine's
// own, which copies the log on a connection of its own while the next
// requests go on (the copy waits for no reader or writer and none waits for
// it). The log stays bounded all the same: a commit that finds it past
// kInlinePages copies it itself, as SQLite would have.
class LogCheckpoints {
 public:
  static constexpr int kPages = 1000;         // SQLite's own threshold
  static constexpr int kInlinePages = 16000;  // about 64 MB of log

  // Takes over the automatic checkpoints of `db`, the connection to `file`.
  // The thread starts at the first copy.
  static std::shared_ptr<LogCheckpoints> attach(Db& db, std::string file);

  // Waits for a copy under way; closes the thread's connection.
  ~LogCheckpoints();
  LogCheckpoints(const LogCheckpoints&) = delete;
  LogCheckpoints& operator=(const LogCheckpoints&) = delete;

  explicit LogCheckpoints(std::string file) : file_(std::move(file)), owner_(::getpid()) {}

 private:
  // SQLite's hook after each commit of `db`, with the log's size in pages.
  static int on_commit(void* self, sqlite3* db, const char* name, int pages);
  void run();

  std::string file_;
  pid_t owner_;  // a child forked from the engine's process copies inline
  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace zevaved_core

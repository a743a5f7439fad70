#include "log_checkpoints.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <system_error>

#include "zevaved_platform/fault.h"

namespace zevaved_core {

namespace {
// The copy that SQLite's automatic checkpoint makes: as much of the log as
// no reader still needs, without waiting for anyone.
void copy_log(sqlite3* db, const char* name) {
  (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}
}  // namespace

std::shared_ptr<LogCheckpoints> LogCheckpoints::attach(Db& db, std::string file) {
  auto checkpoints = std::make_shared<LogCheckpoints>(std::move(file));
  sqlite3_wal_hook(db.handle(), &LogCheckpoints::on_commit, checkpoints.get());
  return checkpoints;
}

int LogCheckpoints::on_commit(void* self, sqlite3* db, const char* name, int pages) {
  auto& me = *static_cast<LogCheckpoints*>(self);
  if (pages < kPages) return SQLITE_OK;
  // The thread was not forked with the process, and its lock may have been
  // held when it was.
  if (pages >= kInlinePages || ::getpid() != me.owner_) {
    copy_log(db, name);
    return SQLITE_OK;
  }
  bool running = true;
  {
    std::lock_guard lock(me.mutex_);
    me.due_ = true;
    if (!me.thread_.joinable()) {
      try {
        me.thread_ = std::thread(&LogCheckpoints::run, &me);
      } catch (const std::system_error&) {
        me.due_ = false;
        running = false;
      }
    }
  }
  if (running) me.wake_.notify_one();
  else copy_log(db, name);
  return SQLITE_OK;
}

void LogCheckpoints::run() {
  // Opened here, so that an engine that never fills its log opens none. The
  // copy flushes the database file as the engine's connection would.
  // Only the engine's own database, still a regular file at its path: an
  // open of a missing one would make a new, empty database, and one of a
  // special file could block.
  struct stat node {};
  const bool regular = ::stat(file_.c_str(), &node) == 0 && S_ISREG(node.st_mode);
  std::optional<Db> db;
  if (regular)
    if (auto opened = Db::open(file_)) db = std::move(*opened);
  const bool ready =
      db && db->exec("PRAGMA synchronous = FULL; PRAGMA fullfsync = ON; PRAGMA checkpoint_fullfsync = ON");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return due_ || stop_; });
    if (stop_) return;
    due_ = false;
    lock.unlock();
    zevaved_platform::fault::crash_point("log-checkpoint");
    // Without a connection of its own the log waits for the inline bound
    // or the engine's close, as it would with no copies at all.
    if (ready) copy_log(db->handle(), nullptr);
    lock.lock();
  }
}

LogCheckpoints::~LogCheckpoints() {
  if (!thread_.joinable()) return;
  if (::getpid() != owner_) {
    // Not this process's thread: nothing to wait for, and its handle is
    // never touched again.
    new std::thread(std::move(thread_));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

}  // namespace zevaved_core

#pragma once
// The library changes an interruption left unfinished (the host stopped in
// the middle of a change of many steps, which it keeps as one journal) and
// the host's own recovery of them: undoing every such change, and keeping
// what is at a path an undo stopped at because it changed since. Until the
// changes are undone the host refuses every other library change. After a
// recovery the library is read again.
//
// Lives on the GUI thread; host calls run on the host client's threads in
// tasks owned by the library model, so a recovery runs to its end when its
// view goes. One check and one recovery action at a time: an answer to an
// older check is dropped.
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/host_setup.h"

namespace ruroz {

class EngineClient;
class EngineError;
class LibraryModel;

class LibraryRecovery : public QObject {
  Q_OBJECT

 public:
  static constexpr std::string_view kFinished = "Recovery finished: the interrupted changes were undone.";
  static constexpr std::string_view kStoppedBefore = "Recovery stopped at ";
  static constexpr std::string_view kStoppedAfter =
      ": it changed after the change was interrupted, so nothing there was overwritten. Keep a copy of what is "
      "there now to go on undoing.";
  static constexpr std::string_view kKeptBefore = "Kept a copy of what was at ";
  static constexpr std::string_view kKeptIn = " in ";
  static constexpr std::string_view kNothingToKeep = "Nothing at that path needed keeping";
  static constexpr std::string_view kKeptAfter = ". Undo the interrupted changes again to finish.";
  static constexpr std::string_view kFailedBefore = "Zevaved couldn\u2019t finish recovery. ";
  static constexpr std::string_view kNotUndoneSafely =
      "An interrupted change could not be undone safely, so nothing was overwritten. Run \u201czevaved library "
      "recovery run\u201d in a terminal to see which file it stopped at.";

  static constexpr std::string_view kHostStopped = "It stopped with: ";
  static constexpr std::string_view kHostStoppedAfter =
      ". Nothing was overwritten. Asking again meets the same cause: run \u201czevaved library recovery run\u201d in "
      "a terminal to see where it stopped.";

  LibraryRecovery(LibraryModel& model, EngineClient& client, QObject* parent = nullptr);

  // Reads what is unfinished (recovery.list).
  void check();
  // Undoes every interrupted change (recovery.run), then reads the library
  // and what is unfinished again.
  void undo();
  // Keeps what is at the path the last undo stopped at (recovery.keepCurrent),
  // then reads what is unfinished again.
  void keepCurrent();

  // The last successful check; none before the first.
  const std::optional<HostRecovery>& pending() const { return pending_; }
  // Where the last undo stopped; none unless it stopped at a changed path.
  const std::optional<HostRecoveryStop>& stop() const { return stop_; }
  bool checking() const { return checking_; }
  bool working() const { return working_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& result() const { return result_; }
  // Anything for the user: unfinished work, or the outcome of a recovery.
  bool shown() const { return (pending_ && !pending_->empty()) || error_ || result_; }

  // The sentence for a failed recovery call.
  static std::string failureText(const EngineError& error);

 signals:
  void changed();
  // A recovery action ended, whatever its outcome: the folders it touched
  // may differ now.
  void acted();

 private:
  static tasks::Task<void> runCheck(QPointer<LibraryRecovery> self, EngineClient& client, std::uint64_t asked);
  static tasks::Task<void> runUndo(QPointer<LibraryRecovery> self, LibraryModel& model, EngineClient& client);
  static tasks::Task<void> runKeep(QPointer<LibraryRecovery> self, EngineClient& client, HostRecoveryStop stop);

  LibraryModel& model_;
  EngineClient& client_;
  std::uint64_t checks_ = 0;
  std::optional<HostRecovery> pending_;
  std::optional<HostRecoveryStop> stop_;
  bool checking_ = false;
  bool working_ = false;
  std::optional<std::string> error_;
  std::optional<std::string> result_;
};

}  // namespace ruroz

#include "ruroz_app_core/library_recovery.h"

#include <QPointer>

#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/host_library.h"

namespace ruroz {

namespace {

// What a recovery run answers: its outcome, or its refusal with what is
// unfinished after it (read at once, so that a stop is found among the
// changes as they are now).
struct UndoAnswer {
  EngineResult<HostRecovered> ran;
  std::optional<HostRecovery> after;
};

}  // namespace

LibraryRecovery::LibraryRecovery(LibraryModel& model, EngineClient& client, QObject* parent)
    : QObject(parent), model_(model), client_(client) {}

std::string LibraryRecovery::failureText(const EngineError& error) {
  // A run whose answer was lost may have undone some or all of the changes;
  // a failure to reach the host says so in the app's words.
  if (error.changeMayHaveFinished() || error.kind() != EngineError::Kind::host) return error.userMessage();
  // A refusal that names no path to keep: a journal backup the undo found
  // damaged, or a keep that met something new. Nothing was overwritten.
  if (error.hostCode() == "recovery_required") return std::string(kFailedBefore) + std::string(kNotUndoneSafely);
  // Only a refusal the host marks as passing (another program holds a
  // folder) goes away by asking again; any other meets the same cause next
  // time, so it is told in the host's words, never as "try again".
  if (error.hostRetryable()) return std::string(kFailedBefore) + error.userMessage();
  return std::string(kFailedBefore) + std::string(kHostStopped) + error.message() + std::string(kHostStoppedAfter);
}

void LibraryRecovery::check() {
  checking_ = true;
  emit changed();
  tasks::startOwned(&model_, runCheck(this, client_, ++checks_));
}

tasks::Task<void> LibraryRecovery::runCheck(QPointer<LibraryRecovery> self, EngineClient& client,
                                            std::uint64_t asked) {
  EngineClient* host = &client;
  auto call = tasks::onClientThread(client, [host](std::stop_token) { return HostLibrary(*host).recovery(); });
  auto reply = co_await call;
  if (!self || asked != self->checks_) co_return;
  self->checking_ = false;
  // A failed check keeps what was shown; the page's own check says why the
  // host did not answer.
  if (reply) self->pending_ = std::move(*reply);
  emit self->changed();
}

void LibraryRecovery::undo() {
  if (working_) return;
  working_ = true;
  error_.reset();
  result_.reset();
  stop_.reset();
  emit changed();
  tasks::startOwned(&model_, runUndo(this, model_, client_));
}

tasks::Task<void> LibraryRecovery::runUndo(QPointer<LibraryRecovery> self, LibraryModel& model, EngineClient& client) {
  EngineClient* host = &client;
  // The changes as the list names them: the host's lines name each by its
  // title and its journal's id, which says nothing to a person.
  std::vector<std::string> journals;
  if (self->pending_)
    for (const auto& change : self->pending_->changes) journals.push_back(" (" + change.journalID + ")");
  const auto named = [&journals](std::string line) {
    for (const auto& id : journals)
      if (const auto at = line.find(id); at != std::string::npos) line.erase(at, id.size());
    return line;
  };
  auto call = tasks::onClientThread(client, [host](std::stop_token) {
    const HostLibrary library(*host);
    UndoAnswer answer{library.runRecovery(), std::nullopt};
    if (!answer.ran)
      if (auto after = library.recovery()) answer.after = std::move(*after);
    return answer;
  });
  auto answer = co_await call;
  // Whatever the outcome, some changes may have been undone: the library is
  // read again, whether or not the view is still there.
  model.refresh(std::nullopt, false);
  if (!self) co_return;
  self->working_ = false;
  if (answer.ran) {
    self->result_ = std::string(kFinished);
    for (const auto& line : answer.ran->undone) *self->result_ += "\n" + named(line);
    for (const auto& line : answer.ran->settled) *self->result_ += "\n" + line;
  } else {
    if (answer.after) {
      self->pending_ = *answer.after;
      self->stop_ = HostLibrary::recoveryStop(answer.ran.error(), *answer.after);
    }
    self->error_ = self->stop_ ? std::string(kStoppedBefore) + self->stop_->path + std::string(kStoppedAfter)
                               : failureText(answer.ran.error());
  }
  self->check();
  emit self->acted();
}

void LibraryRecovery::keepCurrent() {
  if (working_ || !stop_) return;
  working_ = true;
  error_.reset();
  result_.reset();
  emit changed();
  tasks::startOwned(&model_, runKeep(this, client_, *stop_));
}

tasks::Task<void> LibraryRecovery::runKeep(QPointer<LibraryRecovery> self, EngineClient& client,
                                           HostRecoveryStop stop) {
  EngineClient* host = &client;
  auto call = tasks::onClientThread(client, [host, stop](std::stop_token) { return HostLibrary(*host).keepCurrent(stop); });
  auto kept = co_await call;
  if (!self) co_return;
  self->working_ = false;
  if (kept) {
    self->stop_.reset();
    std::string text;
    for (const auto& k : *kept) {
      if (!text.empty()) text += "; ";
      text += k.from + std::string(kKeptIn) + k.keptAt;
    }
    self->result_ = text.empty() ? std::string(kNothingToKeep) + std::string(kKeptAfter)
                                 : std::string(kKeptBefore) + text + std::string(kKeptAfter);
  } else {
    // The stop stays: the same keep may be asked for again.
    self->error_ = failureText(kept.error());
  }
  self->check();
  emit self->acted();
}

}  // namespace ruroz

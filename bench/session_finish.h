#pragma once
// Running one task of a session to its end in a bench: the bench's thread
// sleeps until the client's threads post the next resumption, so the wait
// adds no polling delay to what is measured.
#include <QCoreApplication>
#include <QEventLoop>
#include <optional>

#include "ruroz_engine_client/main_tasks.h"

namespace session_finish {

template <class T>
ruroz::tasks::Task<void> keep(ruroz::tasks::Task<T> task, std::optional<T>* out) {
  out->emplace(co_await task);
}

// The task's result once it ended, on the thread of `context`.
template <class T>
std::optional<T> finish(QObject& context, ruroz::tasks::Task<T> task) {
  std::optional<T> out;
  ruroz::tasks::TaskScope scope(&context);
  auto handle = scope.start(keep(std::move(task), &out));
  while (!handle.finished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return out;
}

}  // namespace session_finish

#pragma once
// What the session's tests share: a session over a given client that opens
// no browser, and running one of its tasks to its end on the test's thread.
#include <QObject>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <optional>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/personal_sync_session.h"

namespace session_tasks {

inline std::unique_ptr<ruroz::PersonalSyncSession> session(std::unique_ptr<ruroz::EngineClient> host,
                                                           const std::filesystem::path& home) {
  return std::make_unique<ruroz::PersonalSyncSession>(
      ruroz::Library::open(home), ruroz::AccountConfiguration(ruroz::MacBuildEnvironment::production, true),
      std::move(host), false, [](const QUrl&) { return false; });
}

template <class T>
ruroz::tasks::Task<void> keep(ruroz::tasks::Task<T> task, std::optional<T>* out) {
  out->emplace(co_await task);
}

// Runs the task on the context's thread to its end; none when it does not
// end within a minute.
template <class T>
std::optional<T> finish(QObject& context, ruroz::tasks::Task<T> task) {
  std::optional<T> out;
  ruroz::tasks::TaskScope scope(&context);
  auto handle = scope.start(keep(std::move(task), &out));
  if (!QTest::qWaitFor([&] { return handle.finished(); }, 60000)) return std::nullopt;
  return out;
}

// The same for a task without a result: whether it ended within a minute.
inline bool finish(QObject& context, ruroz::tasks::Task<void> task) {
  ruroz::tasks::TaskScope scope(&context);
  auto handle = scope.start(std::move(task));
  return QTest::qWaitFor([&] { return handle.finished(); }, 60000);
}

}  // namespace session_tasks

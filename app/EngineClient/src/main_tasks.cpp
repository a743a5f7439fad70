// Tasks on a QObject's thread: starting, delays, and abandoning at the end.
#include "ruroz_engine_client/main_tasks.h"

#include <QMetaObject>
#include <QTimer>
#include <thread>
#include <vector>

namespace ruroz::tasks {
namespace detail {

void post(const QPointer<QObject>& context, std::function<void()> work) {
  QObject* target = context.data();
  if (!target) return;
  // Queued on the context: Qt drops the call when the context is destroyed
  // before its thread gets to it.
  QMetaObject::invokeMethod(target, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

Root drive(Task<void> task) { co_await std::move(task); }

void runDetached(std::function<void(std::stop_token)> job) {
  // What the job needs travels with it, so nothing waits for the thread.
  std::thread([job = std::move(job)] { job(std::stop_token{}); }).detach();
}

void DelayAwaiter::suspend(std::coroutine_handle<> h, RootState* root) {
  wake_ = std::make_shared<Wake>(Wake{h});
  QPointer<QObject> context = root ? root->context : QPointer<QObject>{};
  if (!context) return;  // nowhere to resume: the task stays abandoned
  auto wake = wake_;
  auto elapsed = elapsed_;
  QTimer::singleShot(wait_, Qt::PreciseTimer, context.data(), [wake, elapsed] {
    if (!wake->handle || wake->fired) return;
    *elapsed = true;
    wake->fire();
  });
  if (root) {
    // Never resumed from inside cancel(): the wake-up is queued like the timer's.
    onStop_.emplace(root->stop.get_token(), std::function<void()>([context, wake] { post(context, [wake] { wake->fire(); }); }));
  }
}

}  // namespace detail

TaskHandle TaskScope::start(Task<void> task) {
  auto state = std::make_shared<RootState>();
  state->context = context_;
  auto root = detail::drive(std::move(task));
  root.handle.promise().root = state.get();
  root.handle.promise().state = state;
  root.handle.promise().live = live_;
  live_->insert(root.handle.address());
  root.handle.resume();  // may end (and free the frame) before returning
  return TaskHandle(std::move(state));
}

namespace {

// Keeps one owned task's frames.
class OwnedTask final : public QObject {
 public:
  explicit OwnedTask(QObject* owner) : QObject(owner) {}
  TaskScope scope{this};
};

Task<void> thenRelease(Task<void> task, QObject* keeper) {
  co_await task;
  keeper->deleteLater();
}

}  // namespace

TaskHandle startOwned(QObject* owner, Task<void> task) {
  auto* keeper = new OwnedTask(owner);
  return keeper->scope.start(thenRelease(std::move(task), keeper));
}

TaskScope::~TaskScope() {
  // Each destroyed frame unregisters itself, so work from a copy.
  std::vector<void*> waiting(live_->begin(), live_->end());
  for (void* address : waiting) {
    if (live_->contains(address)) std::coroutine_handle<>::from_address(address).destroy();
  }
}

}  // namespace ruroz::tasks

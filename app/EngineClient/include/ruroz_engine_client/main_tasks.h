#pragma once
// Tasks that run on a QObject's thread (the GUI thread for the app's models)
// as C++ coroutines: a task runs there until it waits, for a host call on one
// of the client's threads, for blocking work on a thread of its own or for a
// timer, and resumes there when the wait ends. Nothing waits on the GUI thread.
//
// A started task (`TaskScope::start`) has a handle that can be cancelled: a
// request, not a stop. The host call in flight gets a stop request, a delay
// ends early, and the task reads `cancelled()` where it must give up.
// Destroying the scope abandons every task still waiting: its frame is
// destroyed and a late reply or timer finds nothing to resume.
//
// Write tasks as member functions or free functions taking their arguments by
// value; a coroutine lambda's captures do not live in its frame. Keep each
// `co_await` a statement of its own (`const bool waited = co_await delay(…);`):
// g++ 12 miscompiles an await inside a condition such as
// `if (!co_await delay(…))`, which then dies at its first resumption. It
// also mishandles temporaries with destructors inside the awaited
// expression (a lambda capturing a string, a string made from a literal):
// build such an awaitable in a plain function, or as a named local first
// (`auto call = hostCall(…); auto reply = co_await call;`).
#include <QObject>
#include <QPointer>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "ruroz_engine_client/engine_client.h"

namespace ruroz::tasks {

// What every task of one started tree shares.
struct RootState {
  std::stop_source stop;
  QPointer<QObject> context;  // where resumptions are delivered
  bool finished = false;
};

// A started task. Empty handles answer as a finished, uncancelled task.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<RootState> state) : state_(std::move(state)) {}

  // Asks the task to stop; it notices at its next wait or check.
  void cancel() const {
    if (state_) state_->stop.request_stop();
  }
  bool cancelled() const { return state_ && state_->stop.stop_requested(); }
  bool finished() const { return !state_ || state_->finished; }
  bool operator==(const TaskHandle& other) const { return state_ == other.state_; }

 private:
  std::shared_ptr<RootState> state_;
};

namespace detail {

struct PromiseBase {
  RootState* root = nullptr;
  std::coroutine_handle<> continuation;
  void unhandled_exception() noexcept { std::terminate(); }
};

template <class P>
concept TaskPromise = std::is_base_of_v<PromiseBase, P>;

// One pending resumption: cleared when the waiting frame goes away, so a
// late wake-up resumes nothing.
struct Wake {
  std::coroutine_handle<> handle;
  bool fired = false;
  void fire() {
    if (!handle || fired) return;
    fired = true;
    handle.resume();
  }
};

// Queues `work` on the context's thread; dropped when the context is gone.
void post(const QPointer<QObject>& context, std::function<void()> work);

template <class T>
struct ValueSlot {
  std::optional<T> value;
  void set(T v) { value.emplace(std::move(v)); }
  T take() { return std::move(*value); }
};
template <>
struct ValueSlot<void> {
  void take() {}
};

}  // namespace detail

// A task awaited by another task; it starts when awaited and shares the
// awaiting task's cancellation and thread.
template <class T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(Handle h) noexcept {
      auto next = h.promise().continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };

  struct PromiseValue : detail::PromiseBase {
    detail::ValueSlot<T> result;
    void return_value(const T& value) { result.set(value); }
    void return_value(T&& value) { result.set(std::move(value)); }
  };
  struct PromiseVoid : detail::PromiseBase {
    detail::ValueSlot<void> result;
    void return_void() {}
  };

  struct promise_type : std::conditional_t<std::is_void_v<T>, PromiseVoid, PromiseValue> {
    Task get_return_object() { return Task(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  template <detail::TaskPromise P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> awaiting) noexcept {
    handle_.promise().root = awaiting.promise().root;
    handle_.promise().continuation = awaiting;
    return handle_;
  }
  T await_resume() { return handle_.promise().result.take(); }

 private:
  explicit Task(Handle handle) : handle_(handle) {}
  Handle handle_;
};

namespace detail {

// The coroutine that drives one started task; it owns the frame of the task
// it awaits and unregisters itself when it ends or is destroyed.
struct Root {
  struct promise_type : PromiseBase {
    std::shared_ptr<RootState> state;
    std::shared_ptr<std::set<void*>> live;
    Root get_return_object() { return Root{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    ~promise_type() {
      if (state) state->finished = true;
      if (live) live->erase(std::coroutine_handle<promise_type>::from_promise(*this).address());
    }
  };
  std::coroutine_handle<promise_type> handle;
};

Root drive(Task<void> task);

// The awaiters below read the running task's root through the promise.
struct CancelledCheck {
  bool value = false;
  bool await_ready() const noexcept { return false; }
  template <TaskPromise P>
  bool await_suspend(std::coroutine_handle<P> h) noexcept {
    value = h.promise().root && h.promise().root->stop.stop_requested();
    return false;
  }
  bool await_resume() const noexcept { return value; }
};

struct StopTokenRead {
  std::stop_token value;
  bool await_ready() const noexcept { return false; }
  template <TaskPromise P>
  bool await_suspend(std::coroutine_handle<P> h) noexcept {
    if (h.promise().root) value = h.promise().root->stop.get_token();
    return false;
  }
  std::stop_token await_resume() const noexcept { return value; }
};

class DelayAwaiter {
 public:
  explicit DelayAwaiter(std::chrono::milliseconds wait) : wait_(wait) {}
  DelayAwaiter(const DelayAwaiter&) = delete;
  DelayAwaiter& operator=(const DelayAwaiter&) = delete;
  ~DelayAwaiter() {
    if (wake_) wake_->handle = nullptr;
  }
  bool await_ready() const noexcept { return false; }
  template <TaskPromise P>
  void await_suspend(std::coroutine_handle<P> h) {
    suspend(h, h.promise().root);
  }
  // True when the whole wait passed; false when the task was cancelled.
  bool await_resume() const noexcept { return *elapsed_; }

 private:
  void suspend(std::coroutine_handle<> h, RootState* root);
  std::chrono::milliseconds wait_;
  std::shared_ptr<detail::Wake> wake_;
  std::shared_ptr<bool> elapsed_ = std::make_shared<bool>(false);
  std::optional<std::stop_callback<std::function<void()>>> onStop_;
};

// Starts a job on some other thread; the job gets that thread's own stop
// token (one that never stops, for a thread of its own).
using Runner = std::function<void(std::function<void(std::stop_token)>)>;

// Runs `job` on a new detached thread of its own.
void runDetached(std::function<void(std::stop_token)> job);

template <class T>
class ThreadAwaiter {
  static_assert(!std::is_void_v<T>, "work on another thread answers a value");

 public:
  ThreadAwaiter(Runner run, std::function<T(std::stop_token)> work) : run_(std::move(run)), work_(std::move(work)) {}
  ThreadAwaiter(const ThreadAwaiter&) = delete;
  ThreadAwaiter& operator=(const ThreadAwaiter&) = delete;
  ~ThreadAwaiter() {
    if (wake_) wake_->handle = nullptr;
  }
  bool await_ready() const noexcept { return false; }
  template <TaskPromise P>
  void await_suspend(std::coroutine_handle<P> h) {
    RootState* root = h.promise().root;
    wake_ = std::make_shared<Wake>(Wake{h});
    std::stop_token taskStop = root ? root->stop.get_token() : std::stop_token{};
    QPointer<QObject> context = root ? root->context : QPointer<QObject>{};
    run_([work = std::move(work_), taskStop, context, wake = wake_, slot = slot_](std::stop_token runnerStop) {
      // Either the task's cancellation or the runner's own stop stops the work.
      std::stop_source both;
      std::stop_callback byRunner(runnerStop, [&both] { both.request_stop(); });
      std::stop_callback byTask(taskStop, [&both] { both.request_stop(); });
      auto value = std::make_shared<T>(work(both.get_token()));
      post(context, [wake, slot, value] {
        if (!wake->handle) return;
        slot->set(std::move(*value));
        wake->fire();
      });
    });
  }
  T await_resume() { return slot_->take(); }

 private:
  Runner run_;
  std::function<T(std::stop_token)> work_;
  std::shared_ptr<Wake> wake_;
  std::shared_ptr<ValueSlot<T>> slot_ = std::make_shared<ValueSlot<T>>();
};

}  // namespace detail

// Starts tasks whose resumptions run on the context's thread, and owns their
// frames: destroying the scope abandons the tasks still waiting.
class TaskScope {
 public:
  explicit TaskScope(QObject* context) : context_(context) {}
  ~TaskScope();
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  // Runs the task at once, up to its first wait.
  TaskHandle start(Task<void> task);
  // Tasks started and not yet ended.
  std::size_t running() const { return live_->size(); }

 private:
  QPointer<QObject> context_;
  std::shared_ptr<std::set<void*>> live_ = std::make_shared<std::set<void*>>();
};

// Starts a task that outlives whoever starts it: its frames are kept by a
// small object owned by `owner` (the model, say), which goes once the task
// ends. For an action that must run to its end, and put down the flags it
// raised, even when the view that started it goes.
TaskHandle startOwned(QObject* owner, Task<void> task);

// Whether the running task has been asked to stop.
inline detail::CancelledCheck cancelled() { return {}; }
// The running task's stop token (for work that checks it itself).
inline detail::StopTokenRead stopToken() { return {}; }
// Waits on the context's thread; true when the wait passed, false when the
// task was cancelled meanwhile (it then resumes early).
inline detail::DelayAwaiter delay(std::chrono::milliseconds wait) { return detail::DelayAwaiter(wait); }
// Runs blocking work on one of the client's threads and resumes with its
// result. The work gets a stop token stopped by the task's cancellation or by
// the client going away.
template <class F>
auto onClientThread(EngineClient& client, F work) {
  using T = std::invoke_result_t<F&, std::stop_token>;
  auto onClient = [&client](std::function<void(std::stop_token)> job) { client.runAsync(std::move(job)); };
  return detail::ThreadAwaiter<T>(onClient, std::function<T(std::stop_token)>(std::move(work)));
}
// Runs blocking work that needs no host client on a thread of its own and
// resumes once with its result. The work's stop token is the task's
// cancellation; a task abandoned meanwhile is not resumed, and the work
// finishes on its own.
template <class F>
auto onWorkerThread(F work) {
  using T = std::invoke_result_t<F&, std::stop_token>;
  return detail::ThreadAwaiter<T>(detail::runDetached, std::function<T(std::stop_token)>(std::move(work)));
}
// One host call on the client's threads.
inline auto hostCall(EngineClient& client, std::string method, JSONValue params) {
  return onClientThread(client, [&client, method = std::move(method), params = std::move(params)](std::stop_token stop) {
    return client.call(method, params, stop);
  });
}

}  // namespace ruroz::tasks

#include <algorithm>

#include "zevaved_host/events.h"
#include "zevaved_host/protocol.h"

namespace zevaved_host::events {

namespace json = zevaved_contracts::json;

namespace {

bool is_resync(const json::Value& frame) {
  const json::Value* name = frame.find("event");
  return name && name->is_string() && name->as_string() == RESYNC;
}

}  // namespace

std::optional<std::vector<json::Value>> Subscriber::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (queue_.empty() && !closed_) ready_.wait_for(lock, timeout);
  if (closed_) return std::nullopt;
  std::vector<json::Value> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  return out;
}

EventBus::Subscription EventBus::subscribe(const std::optional<ResumePoint>& since) {
  std::lock_guard lock(mutex_);
  Subscription out;
  out.cursor = cursor_.load();
  out.subscriber = std::make_shared<Subscriber>();
  subscribers_.push_back(out.subscriber);
  out.resync = since && (since->session != session_ || since->cursor != out.cursor);
  return out;
}

void EventBus::emit(std::string_view name, json::Value data) {
  // Under the bus lock throughout, so that every queue sees cursor order.
  std::lock_guard lock(mutex_);
  const std::uint64_t n = cursor_.fetch_add(1) + 1;
  const json::Value frame = protocol::event(n, name, std::move(data));
  std::erase_if(subscribers_, [](const std::shared_ptr<Subscriber>& s) { return s.use_count() == 1; });
  for (const auto& s : subscribers_) {
    {
      std::lock_guard inner(s->mutex_);
      if (s->queue_.size() < QUEUE_LIMIT) {
        // After an overflow nothing queues behind the resync: the client
        // re-reads everything once it has drained it.
        if (s->queue_.empty() || !is_resync(s->queue_.back())) s->queue_.push_back(frame);
      } else {
        s->queue_.clear();
        s->queue_.push_back(protocol::event(n, RESYNC, json::Value::object()));
      }
    }
    s->ready_.notify_all();
  }
}

void EventBus::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  {
    std::lock_guard inner(subscriber->mutex_);
    subscriber->closed_ = true;
  }
  subscriber->ready_.notify_all();
  std::lock_guard lock(mutex_);
  std::erase(subscribers_, subscriber);
}

}  // namespace zevaved_host::events

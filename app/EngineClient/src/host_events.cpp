// Event parsing and the event stream's loop.
#include "ruroz_engine_client/host_events.h"

namespace ruroz {

namespace {

constexpr double kSubscribeTimeout = 30;

std::optional<std::uint64_t> cursorOf(const JSONValue& v) { return v["cursor"].uint64(); }

}  // namespace

const std::set<std::string>& HostEvent::allDomains() {
  static const std::set<std::string> all{"sync", "groups", "hosted", "shares", "library", "auth", "operations",
                                         "scheduler"};
  return all;
}

std::optional<HostEvent> HostEvent::parse(const JSONValue& frame) {
  const auto* object = frame.asObject();
  auto name = frame["event"].string();
  if (!object || object->empty() || !name) return std::nullopt;
  const JSONValue& d = frame["data"];
  HostEvent e;
  if (*name == "status.changed") {
    e.kind = Kind::statusChanged;
    if (const auto* list = d["domains"].asArray())
      for (const auto& v : *list)
        if (auto s = v.string()) e.domains.insert(*s);
    e.reason = d["reason"].string();
  } else if (*name == "auth.changed") {
    e.kind = Kind::authChanged;
    e.text = d["state"].string().value_or("");
  } else if (*name == "operation.updated") {
    e.kind = Kind::operationUpdated;
    e.data = d;
  } else if (*name == "sync.cycle") {
    e.kind = Kind::syncCycle;
    e.text = d["phase"].string().value_or("");
    e.trigger = d["trigger"].string();
    e.failureCode = d["failureCode"].string();
  } else if (*name == "resync") {
    e.kind = Kind::resync;
  } else if (*name == "heartbeat") {
    return std::nullopt;
  } else {
    e.kind = Kind::other;
    e.text = *name;
    e.data = d;
  }
  return e;
}

std::unique_ptr<HostEventStream> EngineClient::events(double pollInterval, bool scheduleCycles) {
  return events(pollInterval, scheduleCycles, HostEventTiming{});
}

std::unique_ptr<HostEventStream> EngineClient::events(double pollInterval, bool scheduleCycles,
                                                      const HostEventTiming& timing) {
  return std::make_unique<HostEventStream>(*this, pollInterval, scheduleCycles, timing);
}

HostEventStream::HostEventStream(EngineClient& client, double pollInterval, bool scheduleCycles,
                                 HostEventTiming timing)
    : client_(client),
      pollInterval_(pollInterval),
      scheduleCycles_(scheduleCycles),
      timing_(timing),
      worker_([this](std::stop_token stop) { run(stop); }) {}

HostEventStream::~HostEventStream() {
  worker_.request_stop();
  if (worker_.joinable()) worker_.join();
}

std::optional<HostEvent> HostEventStream::next(std::chrono::milliseconds within) {
  std::unique_lock guard(lock_);
  if (!ready_.wait_for(guard, within, [&] { return !queue_.empty(); })) return std::nullopt;
  HostEvent e = std::move(queue_.front());
  queue_.pop_front();
  return e;
}

void HostEventStream::dropConnection() {
  std::lock_guard guard(connectionLock_);
  if (connection_) connection_->socket().interrupt();
}

void HostEventStream::yield(HostEvent event) {
  {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(event));
  }
  ready_.notify_all();
}

bool HostEventStream::sleep(double seconds, std::stop_token stop) {
  std::mutex m;
  std::unique_lock guard(m);
  std::condition_variable_any cv;
  return !cv.wait_for(guard, stop, std::chrono::duration<double>(seconds), [] { return false; });
}

void HostEventStream::run(std::stop_token stop) {
  std::optional<std::string> lastSession;
  double retry = timing_.firstRetry;
  bool failing = false;
  while (!stop.stop_requested()) {
    auto opened = client_.openConnection("events", stop);
    if (!opened) {
      if (stop.stop_requested()) return;
      if (!failing) yield(HostEvent::resyncEvent());
      if (!sleep(retry, stop)) return;
      failing = true;
      retry = std::min(retry * 2, timing_.maxRetry);
      continue;
    }
    auto connection = std::move(*opened);
    const HostWelcome& welcome = connection->welcome();
    client_.note(welcome);
    if (lastSession && *lastSession != welcome.session) {
      // Another host process answers: the old cursor means nothing to it.
      progress_.cursor.reset();
      yield(HostEvent::resyncEvent());
    }
    progress_.session = welcome.session;
    lastSession = welcome.session;
    EngineResult<void> outcome;
    if (welcome.capabilities.contains("events")) {
      {
        std::lock_guard guard(connectionLock_);
        connection_ = connection;
      }
      outcome = subscribe(*connection, stop);
      following_ = false;
      std::lock_guard guard(connectionLock_);
      connection_.reset();
    } else {
      connection->socket().close();
      outcome = poll(stop);
    }
    if (stop.stop_requested()) return;
    if (outcome) {
      failing = false;
      retry = timing_.firstRetry;
      continue;
    }
    yield(HostEvent::resyncEvent());
    if (!sleep(timing_.firstRetry, stop)) return;
    failing = true;
    retry = timing_.firstRetry * 2;
  }
}

EngineResult<void> HostEventStream::subscribe(HostConnection& connection, std::stop_token stop) {
  auto fail = [&](EngineError e) -> EngineResult<void> {
    connection.socket().close();
    return std::unexpected(std::move(e));
  };
  if (scheduleCycles_ && connection.welcome().capabilities.contains("scheduler")) {
    auto set = connection.request("scheduler.set", JSONValue::object({{"enabled", true}}), kSubscribeTimeout, stop);
    if (!set) return fail(set.error().error);
  }
  JSONValue since;
  if (progress_.session && progress_.cursor)
    since = JSONValue::object({{"session", *progress_.session}, {"cursor", *progress_.cursor}});
  auto reply = connection.request("events.subscribe", JSONValue::object({{"since", since}}), kSubscribeTimeout, stop);
  if (!reply) return fail(reply.error().error);
  if (reply->asObject()) {
    if (auto c = cursorOf(*reply)) progress_.cursor = c;
    if ((*reply)["resync"].boolean() == true) yield(HostEvent::resyncEvent());
  }
  following_ = true;
  while (true) {
    if (stop.stop_requested()) {
      connection.socket().close();
      return {};
    }
    auto frame = connection.readEvent(timing_.readTimeout, stop);
    if (!frame) {
      if (stop.stop_requested()) {
        connection.socket().close();
        return {};
      }
      return fail(frame.error());
    }
    if (frame->asObject())
      if (auto c = cursorOf(*frame)) progress_.cursor = c;
    if (auto event = HostEvent::parse(*frame)) yield(std::move(*event));
  }
}

EngineResult<void> HostEventStream::poll(std::stop_token stop) {
  while (true) {
    if (stop.stop_requested()) return {};
    auto snapshot = client_.call("status.snapshot", JSONValue::object(), stop);
    if (!snapshot) return std::unexpected(snapshot.error());
    auto current = client_.welcome();
    if (current && current->session != progress_.session) return {};
    if (snapshot->asObject())
      if (auto c = (*snapshot)["eventCursor"].uint64()) {
        if (progress_.cursor && *progress_.cursor != *c) {
          HostEvent e;
          e.kind = HostEvent::Kind::statusChanged;
          e.domains = HostEvent::allDomains();
          e.reason = "poll";
          yield(std::move(e));
        }
        progress_.cursor = c;
      }
    if (!sleep(pollInterval_, stop)) return {};
  }
}

}  // namespace ruroz

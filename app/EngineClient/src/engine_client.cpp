// The engine client: pool, calls and retry rules, session observers.
#include "ruroz_engine_client/engine_client.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <algorithm>
#include <random>
#include <ranges>
#include <utility>

namespace ruroz {

namespace {

constexpr std::size_t kMaxIdle = 2;
// How often the watch looks at the calls waiting.
constexpr auto kWatchTick = std::chrono::milliseconds(250);

constexpr std::array<std::string_view, 9> kReadMethods{
    "status.snapshot", "auth.status",    "roots.list",  "library.scan",      "sync.history",
    "sync.conflicts",  "service.availability", "review.read", "sync.revision.read",
};
constexpr std::array<std::string_view, 8> kReadWords{"list", "read", "readFile", "status",
                                                      "get",  "show", "removed",  "revisions"};

std::string randomUUID() {
  static std::mutex lock;
  static std::mt19937_64 generator{std::random_device{}()};
  std::uint64_t hi, lo;
  {
    std::lock_guard guard(lock);
    hi = generator();
    lo = generator();
  }
  hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
  return buf;
}

}  // namespace

EngineClient::EngineClient(Configuration configuration) : configuration_(std::move(configuration)) {}

EngineClient::~EngineClient() {
  std::list<Worker> workers;
  {
    std::lock_guard guard(workersLock_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.thread.request_stop();
  workers.clear();  // joins
  disconnect();
}

std::optional<HostWelcome> EngineClient::welcome() const {
  std::lock_guard guard(state_);
  return welcome_;
}

std::size_t EngineClient::idleCount() const {
  std::lock_guard guard(state_);
  return idle_.size();
}

bool EngineClient::isRead(std::string_view method) {
  for (auto m : kReadMethods)
    if (m == method) return true;
  std::string_view last;
  std::size_t i = 0;
  while (i <= method.size()) {
    std::size_t j = method.find('.', i);
    if (j == std::string_view::npos) j = method.size();
    if (j > i) last = method.substr(i, j - i);
    i = j + 1;
  }
  if (method.starts_with("review.")) return false;
  for (auto w : kReadWords)
    if (w == last) return true;
  return false;
}

EngineError EngineClient::unexpectedShape(std::string_view method) {
  return EngineError::protocolViolation("the host's answer to " + std::string(method) + " has an unexpected shape");
}

EngineResult<std::shared_ptr<HostConnection>> EngineClient::openConnection(const std::string& label,
                                                                           std::stop_token stop) {
  // Runs without the client's lock, so other calls proceed meanwhile.
  return discover(configuration_, label, stop);
}

void EngineClient::note(const HostWelcome& welcome) {
  std::vector<std::function<void(const HostWelcome&)>> toCall;
  {
    std::lock_guard guard(state_);
    std::optional<HostWelcome> old = std::move(welcome_);
    welcome_ = welcome;
    if (!old || old->session == welcome.session) return;
    for (const auto& [_, f] : observers_) toCall.push_back(f);
  }
  std::lock_guard serial(notifying_);
  for (const auto& f : toCall) f(welcome);
}

EngineResult<std::shared_ptr<HostConnection>> EngineClient::checkout(std::stop_token stop) {
  while (true) {
    std::shared_ptr<HostConnection> c;
    {
      std::lock_guard guard(state_);
      if (idle_.empty()) break;
      c = std::move(idle_.back());
      idle_.pop_back();
    }
    // A healthy idle connection never has unread data: anything readable
    // means the host closed it or sent something stray.
    if (c->socket().idleAndOpen()) return c;
    c->socket().close();
  }
  auto opened = openConnection("request", stop);
  if (!opened) return opened;
  setAnswering(true);
  note((*opened)->welcome());
  return opened;
}

void EngineClient::checkin(std::shared_ptr<HostConnection> connection) {
  if (!connection->socket().isOpen()) return;
  std::lock_guard guard(state_);
  if (idle_.size() >= kMaxIdle) {
    connection->socket().close();
    return;
  }
  idle_.push_back(std::move(connection));
}

void EngineClient::disconnect() {
  std::vector<std::shared_ptr<HostConnection>> idle;
  {
    std::lock_guard guard(state_);
    idle.swap(idle_);
  }
  for (auto& c : idle) c->socket().close();
}

EngineResult<HostWelcome> EngineClient::connect(std::stop_token stop) {
  auto c = checkout(stop);
  if (!c) return std::unexpected(c.error());
  HostWelcome w = (*c)->welcome();
  checkin(std::move(*c));
  return w;
}

namespace {

JSONValue::Array* listAt(JSONValue& value, std::span<const std::string_view> path) {
  JSONValue* at = &value;
  for (const auto key : path) {
    auto* object = at->asObject();
    if (!object) return nullptr;
    auto found = object->find(key);
    if (found == object->end()) return nullptr;
    at = &found->second;
  }
  return at->asArray();
}

}  // namespace

EngineResult<JSONValue> EngineClient::callEveryPage(std::string_view method, const JSONValue& params,
                                                    std::span<const std::vector<std::string_view>> lists,
                                                    std::stop_token stop) {
  auto first = call(method, params, stop);
  if (!first) return first;
  return readLaterPages(method, params, std::move(*first), lists, stop);
}

EngineResult<JSONValue> EngineClient::readLaterPages(std::string_view method, const JSONValue& params, JSONValue first,
                                                     std::span<const std::vector<std::string_view>> lists,
                                                     std::stop_token stop) {
  if (!first.asObject()) return first;
  // Later pages' items are moved onto the first page's lists: a listing of
  // thousands of entries is never copied.
  for (auto next = first["next"].string(); next;) {
    JSONValue::Object later = params.asObject() ? *params.asObject() : JSONValue::Object{};
    later.insert_or_assign("after", std::move(*next));
    auto page = call(method, JSONValue(std::move(later)), stop);
    if (!page) return std::unexpected(page.error());
    // A page that adds nothing would never end the reply.
    bool added = false;
    for (const auto& list : lists)
      if (auto* listed = listAt(*page, list)) {
        if (auto* whole = listAt(first, list))
          whole->insert(whole->end(), std::make_move_iterator(listed->begin()), std::make_move_iterator(listed->end()));
        added = added || !listed->empty();
      }
    next = added ? (*page)["next"].string() : std::nullopt;
  }
  first.asObject()->erase(std::string("next"));
  return first;
}

EngineResult<JSONValue> EngineClient::call(std::string_view method, const JSONValue& params, std::stop_token stop) {
  const Waiting waiting(*this);
  int retries = 0;
  while (true) {
    if (stop.stop_requested()) return std::unexpected(EngineError::cancelled());
    auto c = checkout(stop);
    if (!c) return std::unexpected(c.error());
    auto connection = std::move(*c);
    auto reply = connection->request(method, params, configuration_.requestTimeout, stop);
    if (reply) {
      setAnswering(true);
      checkin(std::move(connection));
      return std::move(*reply);
    }
    const RequestFailure& failure = reply.error();
    switch (failure.stage) {
      case RequestFailure::Stage::plain:
        // An error reply leaves the connection in step; anything else does not.
        if (failure.error.kind() == EngineError::Kind::host) {
          setAnswering(true);
          checkin(std::move(connection));
        } else {
          connection->socket().close();
        }
        return std::unexpected(failure.error);
      case RequestFailure::Stage::notSent:
        // A request the writer refused is no frame on any connection; the
        // connection, which sent nothing, is still in step.
        if (failure.error.kind() == EngineError::Kind::unwritableRequest) {
          checkin(std::move(connection));
          return std::unexpected(failure.error);
        }
        connection->socket().close();
        if (stop.stop_requested()) return std::unexpected(EngineError::cancelled());
        if (retries <= 1) {
          ++retries;
          continue;
        }
        return std::unexpected(failure.error);
      case RequestFailure::Stage::replyLost:
        connection->socket().close();
        if (stop.stop_requested()) return std::unexpected(EngineError::cancelled());
        // A reply that did not come in time is never repeated: the host may
        // still be working on it.
        if (failure.error.kind() == EngineError::Kind::timedOut) return std::unexpected(failure.error);
        if (isRead(method) && retries == 0) {
          ++retries;
          continue;
        }
        return std::unexpected(EngineError::connectionLost(std::string(method), !isRead(method)));
    }
  }
}

void EngineClient::callAsync(std::string method, JSONValue params,
                             std::function<void(EngineResult<JSONValue>)> done) {
  runAsync([this, method = std::move(method), params = std::move(params), done = std::move(done)](
               std::stop_token stop) { done(call(method, params, stop)); });
}

void EngineClient::runAsync(std::function<void(std::stop_token)> work) {
  std::lock_guard guard(workersLock_);
  // Finished workers are joined here, so the list stays short.
  std::erase_if(workers_, [](const Worker& w) { return w.finished->load(); });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // The job, with all it holds, is gone before the worker counts as
  // finished: the join above then never waits for that freeing (a whole
  // library's skills, say), which would hold up the window's thread.
  workers_.push_back(Worker{finished, std::jthread([finished, work = std::move(work)](std::stop_token stop) mutable {
                              {
                                auto job = std::exchange(work, nullptr);
                                job(stop);
                              }
                              finished->store(true);
                            })});
}

std::string EngineClient::observeSessions(std::function<void(const HostWelcome&)> observer) {
  std::string id = randomUUID();
  std::lock_guard guard(state_);
  observers_.emplace(id, std::move(observer));
  return id;
}

void EngineClient::removeObserver(const std::string& id) {
  std::lock_guard guard(state_);
  observers_.erase(id);
  answeringObservers_.erase(id);
}

// --- Whether the host answers ----------------------------------------------------------------

bool EngineClient::answering() const {
  std::lock_guard guard(state_);
  return answering_;
}

std::string EngineClient::observeAnswering(std::function<void(bool)> observer) {
  std::string id = randomUUID();
  std::lock_guard guard(state_);
  answeringObservers_.emplace(id, std::move(observer));
  return id;
}

void EngineClient::setAnswering(bool value) {
  {
    std::lock_guard guard(state_);
    if (answering_ == value) return;
    answering_ = value;
  }
  // Observers are told the state as it is when their turn comes, so that the
  // last word any of them hears is the current one.
  std::lock_guard serial(answeringNotifying_);
  bool now;
  std::vector<std::function<void(bool)>> toCall;
  {
    std::lock_guard guard(state_);
    now = answering_;
    for (const auto& [_, f] : answeringObservers_) toCall.push_back(f);
  }
  for (const auto& f : toCall) f(now);
}

EngineClient::Waiting::Waiting(EngineClient& client) : client_(client) {
  std::lock_guard guard(client_.state_);
  id_ = client_.nextWaiting_++;
  client_.waiting_.emplace(id_, std::chrono::steady_clock::now());
  // A client that never calls never watches.
  if (!client_.watcher_.joinable())
    client_.watcher_ = std::jthread([&client = client_](std::stop_token stop) { client.watch(stop); });
}

EngineClient::Waiting::~Waiting() {
  std::lock_guard guard(client_.state_);
  client_.waiting_.erase(id_);
}

EngineClient::Greeting EngineClient::probe(std::stop_token stop) const {
  EngineResult<std::shared_ptr<HostSocket>> socket = std::unexpected(EngineError::connectionClosed());
  if (configuration_.connector) {
    socket = configuration_.connector();
  } else if (auto endpoint = configuration_.profile.endpoint()) {
    socket = HostSocket::connect(*endpoint);
  }
  // Nothing listening is no stuck host: one is starting, or it is gone, and
  // the calls hear of that themselves.
  if (!socket) return Greeting::absent;
  std::stop_callback onStop(stop, [s = *socket] { s->interrupt(); });
  auto greeted = HostConnection::handshake(*socket, configuration_.profile.name, configuration_.clientName,
                                           configuration_.clientVersion, "probe", configuration_.probeLimit);
  if (greeted) {
    (*greeted)->socket().close();
    return Greeting::answered;
  }
  switch (greeted.error().kind()) {
    case EngineError::Kind::timedOut: return Greeting::silent;
    case EngineError::Kind::connectionClosed:
    case EngineError::Kind::posix:
    case EngineError::Kind::cancelled: return Greeting::absent;
    // A refusal is an answer.
    default: return Greeting::answered;
  }
}

void EngineClient::watch(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  const auto after = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(configuration_.unansweredAfter));
  std::optional<Clock::time_point> probed;
  std::unique_lock lock(state_);
  while (!stop.stop_requested()) {
    watchWake_.wait_for(lock, stop, kWatchTick, [] { return false; });
    if (stop.stop_requested() || waiting_.empty()) continue;
    const auto now = Clock::now();
    const auto oldest = std::ranges::min(waiting_ | std::views::values);
    if (now - oldest < after || (probed && now - *probed < after)) continue;
    lock.unlock();
    const Greeting greeting = probe(stop);
    probed = Clock::now();
    if (greeting != Greeting::absent) setAnswering(greeting == Greeting::answered);
    lock.lock();
  }
}

}  // namespace ruroz

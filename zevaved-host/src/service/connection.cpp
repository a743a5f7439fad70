#include "zevaved_host/connection.h"

#include <array>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/time.h>

#include "zevaved_contracts/text.h"
#include "zevaved_host/events.h"
#include "zevaved_host/host.h"
#include "zevaved_host/profile.h"
#include "zevaved_host/protocol.h"
#include "zevaved_host/router.h"
#include "zevaved_host/scheduler.h"
#include "zevaved_platform/fault.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;

namespace {

struct Publication {
  std::string_view method;
  std::array<std::string_view, 2> domains;  // the second may be empty
};
// Methods whose status.changed the connection loop publishes after the router
// has answered, whether they succeeded or failed.
const std::array<Publication, 15> kPublishedAfter = {{
    {"hosted.review", {"hosted"}},
    {"hosted.settle", {"hosted"}},
    {"hosted.retry", {"hosted"}},
    {"hosted.publish", {"hosted"}},
    {"hosted.resolve", {"hosted"}},
    {"hosted.withdraw", {"hosted"}},
    {"hosted.draft.save", {"hosted"}},
    {"hosted.makePrivate", {"hosted"}},
    {"shares.create", {"shares", "groups"}},
    {"shares.withdraw", {"shares", "groups"}},
    {"groups.subscribe", {"groups", "library"}},
    {"groups.agents.set", {"groups", "library"}},
    {"groups.unsubscribe", {"groups", "library"}},
    {"groups.stopLocally", {"groups", "library"}},
    {"sync.removeLocal", {"library"}},
}};

std::chrono::milliseconds heartbeat_interval() {
  // Read only in builds with tests: a release build keeps the fixed value.
  if (auto shortened = zevaved_platform::fault::test_milliseconds(HEARTBEAT_ENV)) return *shortened;
  return HEARTBEAT_INTERVAL;
}

void set_timeout(int socket, int option, std::chrono::seconds timeout) {
  timeval tv{static_cast<time_t>(timeout.count()), 0};
  ::setsockopt(socket, SOL_SOCKET, option, &tv, sizeof tv);
}

bool is_cursor(const json::Value* v) {
  return v && v->is_number() && v->as_number().kind == json::Number::Kind::Unsigned;
}

// The resume point of `events.subscribe`: {session, cursor}; a bare number
// always asks for a resync; anything else means none.
std::optional<events::ResumePoint> resume_point(const json::Value& params) {
  const json::Value* since = params.is_object() ? params.find("since") : nullptr;
  if (!since) return std::nullopt;
  if (is_cursor(since)) return events::ResumePoint{std::string(), UINT64_MAX};
  if (!since->is_object()) return std::nullopt;
  const json::Value* session = since->find("session");
  const json::Value* cursor = since->find("cursor");
  if (!session || !session->is_string() || !is_cursor(cursor)) return std::nullopt;
  return events::ResumePoint{session->as_string(), *cursor->as_number().as_u64()};
}

// The request's id, taken back out of its reply.
json::Value reply_id(json::Value& reply) {
  for (auto& m : reply.as_object())
    if (m.key == "id") return std::move(m.value);
  return json::Value();
}

// Writes a reply. One too large for a frame is answered in its place with an
// error under the same id, so that the client learns which request failed and
// the connection stays usable. Only when the id alone makes even that error
// too large is nothing written (the failure ends the connection).
std::expected<void, IoError> send_reply(int socket, json::Value reply) {
  auto frame = encode_frame(reply);
  if (!frame) {
    RpcError too_large(code::INTERNAL, zevaved_contracts::fill(REPLY_TOO_LARGE_TEXT, {std::to_string(frame.error())}));
    frame = encode_frame(protocol::reply_error(reply_id(reply), too_large.to_json()));
    if (!frame) return std::unexpected(IoError::custom(IoKind::InvalidInput, std::string(protocol::FRAME_TOO_LARGE)));
  }
  return send_frame(socket, *frame);
}

}  // namespace

std::expected<void, IoError> stream_events(Shared& shared, int socket, json::Value id, const json::Value& params) {
  auto subscription = shared.bus.subscribe(resume_point(params));
  const auto subscriber = subscription.subscriber;
  set_timeout(socket, SO_SNDTIMEO, EVENT_SEND_TIMEOUT);
  auto ended = [&](std::expected<void, IoError> result) {
    shared.bus.unsubscribe(subscriber);
    return result;
  };
  auto reply = protocol::reply_result(
      std::move(id), protocol::subscribed(subscription.cursor, subscription.resync, shared.bus.session()));
  if (auto sent = write_frame(socket, reply); !sent) return ended(sent);

  const auto interval = heartbeat_interval();
  std::uint64_t last_cursor = subscription.cursor;
  while (true) {
    auto batch = subscriber->next(interval);
    if (!batch) return ended({});
    if (batch->empty()) {
      // A heartbeat takes no cursor of its own: it repeats the newest one sent.
      if (auto sent = write_frame(socket, protocol::event(last_cursor, events::HEARTBEAT, json::Value::object()));
          !sent)
        return ended(sent);
    }
    for (const auto& frame : *batch) {
      if (auto sent = write_frame(socket, frame); !sent) return ended(sent);
      if (const json::Value* c = frame.find("cursor"); is_cursor(c)) last_cursor = *c->as_number().as_u64();
    }
    shared.touch();
    if (stop_requested()) return ended({});
  }
}

std::expected<void, IoError> serve_connection(Shared& shared, FrameReader& reader, int socket,
                                              bool& scheduler_requested) {
  while (true) {
    auto frame = reader.next();
    if (!frame) {
      if (frame.error().kind == IoKind::UnexpectedEof) return {};
      (void)write_frame(socket, protocol::bad_frame(frame.error().text()));
      return std::unexpected(frame.error());
    }
    auto read = protocol::Request::from_frame(std::move(*frame));
    if (!read) {
      (void)write_frame(socket, protocol::bad_frame(read.error().text()));
      return std::unexpected(IoError::custom(IoKind::InvalidData, read.error().text()));
    }
    auto request = std::move(*read);
    shared.touch();

    std::expected<json::Value, RpcError> answer;
    if (request.method == "scheduler.set") {
      const json::Value* enabled = request.params.is_object() ? request.params.find("enabled") : nullptr;
      if (enabled && enabled->is_bool()) {
        set_scheduler_request(shared, scheduler_requested, enabled->as_bool());
        answer = scheduler_json(shared);
      } else {
        answer = std::unexpected(RpcError(code::INVALID_INPUT, std::string(ENABLED_REQUIRED_TEXT)));
      }
    } else if (request.method == "events.subscribe") {
      return stream_events(shared, socket, std::move(request.id), request.params);
    } else {
      answer = route(shared, request.method, std::move(request.params));
      for (const auto& p : kPublishedAfter)
        if (p.method == request.method) {
          if (p.domains[1].empty()) emit_status_changed(shared, {p.domains[0]}, p.method);
          else emit_status_changed(shared, {p.domains[0], p.domains[1]}, p.method);
        }
    }

    // A store switch takes effect in the next host: this one ends, but only
    // after the client has its answer.
    const bool stop_after = request.method == "service.stop" || (request.method == "vault.select" && answer);
    auto reply = answer ? protocol::reply_result(std::move(request.id), std::move(*answer))
                        : protocol::reply_error(std::move(request.id), answer.error().to_json());
    shared.touch();
    if (stop_after) shared.stop_decided.store(true);
    auto sent = send_reply(socket, std::move(reply));
    // The reply goes out first; only then may the host begin to stop.
    if (stop_after) request_stop();
    if (!sent) return sent;
  }
}

void serve_loop(std::shared_ptr<Shared> shared, Fd socket) {
  FrameReader reader(socket.get());
  auto first = reader.next(MonoClock::now() + HANDSHAKE_TIMEOUT);
  if (first) {
    if (auto refusal = protocol::refusal_for_hello(*first, shared->identity.profile)) {
      (void)write_frame(socket.get(), *refusal);
    } else if (auto welcome = shared->welcome.frame(shared->bus.cursor());
               welcome && send_frame(socket.get(), *welcome)) {
      set_timeout(socket.get(), SO_RCVTIMEO, CONNECTION_RECEIVE_TIMEOUT);
      bool scheduler_requested = false;
      (void)serve_connection(*shared, reader, socket.get(), scheduler_requested);
      if (scheduler_requested) set_scheduler_request(*shared, scheduler_requested, false);
    }
  }
  shared->touch();
  shared->open_connections.fetch_sub(1);
  socket.reset();
  shared.reset();
}

}  // namespace zevaved_host::service

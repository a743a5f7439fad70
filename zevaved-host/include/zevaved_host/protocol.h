#pragma once
// The host protocol: length-prefixed JSON frames, the hello/welcome handshake
// and its refusals, requests and replies, the frame-level error, the event
// envelope, the capability list and the table of method names.
//
// A connection carries one hello, one welcome (or refusal), then requests each
// answered by exactly one reply in order; `events.subscribe` turns it into an
// event stream.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/version.h"
#include "zevaved_host/io.h"

namespace zevaved_host {

namespace protocol {

inline constexpr std::uint64_t VERSION = 1;
inline constexpr std::string_view HOST_VERSION = zevaved_contracts::kVersion;
// Largest frame body, in bytes, either way.
inline constexpr std::size_t MAX_FRAME_BYTES = 1048576;
// Bodies nesting this many arrays and objects or more are refused.
inline constexpr int MAX_NESTING = 128;

inline constexpr std::string_view FRAME_EXCEEDS_LIMIT = "frame exceeds limit";
inline constexpr std::string_view FRAME_TOO_LARGE = "frame too large";
inline constexpr std::string_view END_OF_STREAM = "failed to fill whole buffer";
inline constexpr std::string_view WRITE_ZERO = "failed to write whole buffer";
inline constexpr std::string_view HOST_REFUSED = "host refused: ";

inline constexpr std::string_view INCOMPATIBLE_PROTOCOL = "incompatible_protocol";
inline constexpr std::string_view WRONG_PROFILE = "wrong_profile";
inline constexpr std::string_view BAD_FRAME = "bad_frame";

// The capabilities a host announces, in order.
std::span<const std::string_view> capabilities();
// The 117 method names a host accepts, in the host's table order.
std::span<const std::string_view> method_names();
bool is_method_name(std::string_view name);

// {"hello": {...}} as a client sends it.
zevaved_contracts::json::Value hello(std::string_view client, std::optional<std::string_view> profile = {},
                                     std::optional<std::string_view> client_version = {});

// The refusal for a first frame that the host must not welcome, or nothing
// when it may: a missing hello or a protocol other than the integer 1 gives
// "incompatible_protocol"; a string profile other than the host's, byte for
// byte, gives "wrong_profile".
std::optional<zevaved_contracts::json::Value> refusal_for_hello(const zevaved_contracts::json::Value& first,
                                                                std::string_view host_profile);
zevaved_contracts::json::Value incompatible_protocol_refusal();
zevaved_contracts::json::Value wrong_profile_refusal(std::string_view host_profile);

struct Welcome {
  std::optional<std::string> app_build;
  std::uint64_t event_cursor = 0;
  std::int64_t host_pid = 0;
  std::string library_home;
  std::string profile;
  std::string session;
  bool temporary = false;
};
// {"welcome": {the ten members}}
zevaved_contracts::json::Value welcome(const Welcome& w);

// The welcome frames of one host. Every connection's welcome differs from
// the others only by its event cursor, so the rest is written once.
class WelcomeFrames {
 public:
  explicit WelcomeFrames(const Welcome& w);  // its event_cursor is not used
  // The bytes encode_frame(welcome(w)) gives for w with this event cursor.
  std::expected<std::string, std::size_t> frame(std::uint64_t event_cursor) const;

 private:
  std::string before_, after_;  // the body around the cursor's digits
};

// A request as the host reads it: id null when absent; method the empty text
// when absent or not a string; params an empty object when absent. A frame
// that names `id`, `method` or `params` twice is refused ("duplicate field
// `method`"): which of the two a reader took would decide what runs.
struct Request {
  zevaved_contracts::json::Value id;
  std::string method;
  zevaved_contracts::json::Value params;

  static std::expected<Request, zevaved_contracts::json::Error> from_frame(zevaved_contracts::json::Value frame);
};
zevaved_contracts::json::Value request(zevaved_contracts::json::Value id, std::string_view method,
                                       zevaved_contracts::json::Value params);

// {"id", "result"} and {"error", "id"}; the error is an RpcError's JSON form.
zevaved_contracts::json::Value reply_result(zevaved_contracts::json::Value id,
                                            zevaved_contracts::json::Value result);
zevaved_contracts::json::Value reply_error(zevaved_contracts::json::Value id,
                                           zevaved_contracts::json::Value error);
// {"error": {"code": "bad_frame", "message": ...}}: a request frame could not be read.
zevaved_contracts::json::Value bad_frame(std::string_view message);

// The result of `events.subscribe` and one event frame.
zevaved_contracts::json::Value subscribed(std::uint64_t cursor, bool resync, std::string_view session);
zevaved_contracts::json::Value event(std::uint64_t cursor, std::string_view name,
                                     zevaved_contracts::json::Value data);

}  // namespace protocol

// Reads one whole frame from a connected stream socket and parses its body.
// The body's bytes are wiped before the buffer is released.
std::expected<zevaved_contracts::json::Value, IoError> read_frame(int socket);
// The two halves of read_frame: the body of one whole frame, its length
// checked before anything is allocated (what was read is wiped when the
// read fails); and a body read as JSON, its bytes wiped whatever the outcome.
std::expected<std::string, IoError> read_frame_text(int socket);
std::expected<zevaved_contracts::json::Value, IoError> parse_frame(std::string& body);
// Reads the frames of one connection in order, like read_frame, but takes
// whatever the socket holds in one receive and keeps the rest for the next
// frame: a request costs one system call instead of two. Every byte is
// wiped once its frame is parsed and when the reader goes.
class FrameReader {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  explicit FrameReader(int socket) : socket_(socket) {}
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  std::expected<zevaved_contracts::json::Value, IoError> next();
  // The same, but the whole frame must have arrived by `deadline`; one that
  // has not fails as a receive time-out does (EAGAIN).
  std::expected<zevaved_contracts::json::Value, IoError> next(Deadline deadline);

 private:
  std::expected<zevaved_contracts::json::Value, IoError> next_frame(std::optional<Deadline> deadline);
  // Receives until at least `want` bytes are held (by the deadline, if any).
  std::expected<void, IoError> fill(std::size_t want, std::optional<Deadline> deadline);
  int socket_;
  // Bytes before begin_ were wiped when their frame was parsed, bytes from
  // end_ on were never written since: only [begin_, end_) awaits wiping.
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0, begin_ = 0, end_ = 0;
};

// Serialises a value (compact, object members in ascending key order) and
// writes it as one frame. A body over MAX_FRAME_BYTES is FRAME_TOO_LARGE and
// nothing is written.
std::expected<void, IoError> write_frame(int socket, const zevaved_contracts::json::Value& value);
// The two halves of write_frame, for a writer that answers an oversized body
// with something else: the whole frame (length, then body), or the body's
// size in bytes when it exceeds MAX_FRAME_BYTES; and sending those bytes.
std::expected<std::string, std::size_t> encode_frame(const zevaved_contracts::json::Value& value);
std::expected<void, IoError> send_frame(int socket, std::string_view frame);

// The client side of the handshake: sends the hello (protocol 1, the given
// client kind), reads one frame and returns the whole answer when it holds
// "welcome"; otherwise fails with "host refused: " and the answer.
std::expected<zevaved_contracts::json::Value, IoError> handshake(int socket, std::string_view client);
// The same, the answer read through `reader` and due whole by `deadline`.
std::expected<zevaved_contracts::json::Value, IoError> handshake(int socket, std::string_view client,
                                                                 FrameReader& reader, FrameReader::Deadline deadline);

}  // namespace zevaved_host

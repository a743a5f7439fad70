// Frames: a 4-byte big-endian body length, then one JSON value.
#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>
#include <poll.h>
#include <string>
#include <utility>
#include <sys/socket.h>
#include <sys/types.h>

#include "zevaved_host/protocol.h"

namespace zevaved_host {

namespace json = zevaved_contracts::json;

namespace {

std::expected<void, IoError> recv_exact(int socket, char* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::recv(socket, out + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0)
      return std::unexpected(IoError::custom(IoKind::UnexpectedEof, std::string(protocol::END_OF_STREAM)));
    got += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, IoError> send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a vanished peer is an EPIPE error here, never a signal
    // that kills a client which did not ignore SIGPIPE.
    ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) return std::unexpected(IoError::custom(IoKind::WriteZero, std::string(protocol::WRITE_ZERO)));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<std::string, IoError> read_frame_text(int socket) {
  unsigned char header[4];
  if (auto r = recv_exact(socket, reinterpret_cast<char*>(header), 4); !r) return std::unexpected(r.error());
  const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  // Checked before anything is allocated: a hostile length costs nothing.
  if (length > protocol::MAX_FRAME_BYTES)
    return std::unexpected(IoError::custom(IoKind::InvalidData, std::string(protocol::FRAME_EXCEEDS_LIMIT)));
  std::string body(length, '\0');
  if (auto r = recv_exact(socket, body.data(), length); !r) {
    ::explicit_bzero(body.data(), body.size());
    return std::unexpected(r.error());
  }
  return body;
}

std::expected<json::Value, IoError> parse_frame(std::string& body) {
  // A frame may carry a secret (vault.unlock): its bytes are wiped before
  // the buffer is released, whatever happens to them.
  struct Wipe {
    std::string& bytes;
    ~Wipe() { ::explicit_bzero(bytes.data(), bytes.size()); }
  } wipe{body};
  auto value = json::parse(body, json::ParseOptions{protocol::MAX_NESTING});
  if (!value) return std::unexpected(IoError::custom(IoKind::InvalidData, value.error().text()));
  return std::move(*value);
}

std::expected<json::Value, IoError> read_frame(int socket) {
  auto body = read_frame_text(socket);
  if (!body) return std::unexpected(body.error());
  return parse_frame(*body);
}

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;
}

FrameReader::~FrameReader() {
  if (end_ > begin_) ::explicit_bzero(buffer_.get() + begin_, end_ - begin_);
}

std::expected<void, IoError> FrameReader::fill(std::size_t want, std::optional<Deadline> deadline) {
  if (end_ - begin_ >= want) return {};
  if (capacity_ - begin_ < want) {
    // Move what is left to the front (wiping where it was) and make room. The
    // new buffer is not zeroed first: only what is received is ever read.
    const std::size_t capacity = std::max(want, kReadChunk);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (end_ > begin_) {
      std::memcpy(grown.get(), buffer_.get() + begin_, end_ - begin_);
      ::explicit_bzero(buffer_.get() + begin_, end_ - begin_);
    }
    buffer_ = std::move(grown);
    capacity_ = capacity;
    end_ -= begin_;
    begin_ = 0;
  }
  // Against a deadline the bytes are often there already (a client sends its
  // hello as it connects): one receive that does not wait comes before the
  // first poll.
  bool look_first = deadline.has_value();
  while (end_ - begin_ < want) {
    if (deadline && !look_first) {
      // The whole frame must arrive in time, however the peer spaces its
      // bytes: a wait for each receive alone would let a trickle last forever.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Deadline::clock::now());
      if (left.count() <= 0) return std::unexpected(IoError::from_errno(EAGAIN));
      pollfd ready{socket_, POLLIN, 0};
      const int wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
      const int polled = ::poll(&ready, 1, wait_ms);
      if (polled < 0 && errno != EINTR) return std::unexpected(IoError::from_errno(errno));
      if (polled <= 0) continue;
    }
    const bool looking = std::exchange(look_first, false);
    ssize_t n = ::recv(socket_, buffer_.get() + end_, capacity_ - end_, looking ? MSG_DONTWAIT : 0);
    if (n < 0) {
      if (errno == EINTR || (looking && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0)
      return std::unexpected(IoError::custom(IoKind::UnexpectedEof, std::string(protocol::END_OF_STREAM)));
    end_ += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<json::Value, IoError> FrameReader::next() { return next_frame(std::nullopt); }

std::expected<json::Value, IoError> FrameReader::next(Deadline deadline) { return next_frame(deadline); }

std::expected<json::Value, IoError> FrameReader::next_frame(std::optional<Deadline> deadline) {
  if (auto r = fill(4, deadline); !r) return std::unexpected(r.error());
  const auto* header = reinterpret_cast<const unsigned char*>(buffer_.get() + begin_);
  const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  if (length > protocol::MAX_FRAME_BYTES)
    return std::unexpected(IoError::custom(IoKind::InvalidData, std::string(protocol::FRAME_EXCEEDS_LIMIT)));
  if (auto r = fill(4 + std::size_t{length}, deadline); !r) return std::unexpected(r.error());
  char* body = buffer_.get() + begin_ + 4;
  auto value = json::parse(std::string_view(body, length), json::ParseOptions{protocol::MAX_NESTING});
  ::explicit_bzero(buffer_.get() + begin_, 4 + std::size_t{length});
  begin_ += 4 + std::size_t{length};
  if (begin_ == end_) begin_ = end_ = 0;
  if (!value) return std::unexpected(IoError::custom(IoKind::InvalidData, value.error().text()));
  return std::move(*value);
}

std::expected<std::string, std::size_t> encode_frame(const json::Value& value) {
  std::string frame;
  frame.reserve(4096);
  frame.resize(4);
  json::write_canonical_to(frame, value);
  const std::size_t length = frame.size() - 4;
  if (length > protocol::MAX_FRAME_BYTES) return std::unexpected(length);
  frame[0] = static_cast<char>((length >> 24) & 0xFF);
  frame[1] = static_cast<char>((length >> 16) & 0xFF);
  frame[2] = static_cast<char>((length >> 8) & 0xFF);
  frame[3] = static_cast<char>(length & 0xFF);
  return frame;
}

std::expected<void, IoError> send_frame(int socket, std::string_view frame) { return send_all(socket, frame); }

std::expected<void, IoError> write_frame(int socket, const json::Value& value) {
  auto frame = encode_frame(value);
  if (!frame) return std::unexpected(IoError::custom(IoKind::InvalidInput, std::string(protocol::FRAME_TOO_LARGE)));
  return send_all(socket, *frame);
}

}  // namespace zevaved_host

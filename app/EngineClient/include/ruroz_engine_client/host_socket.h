#pragma once
// The app's end of one connection to the host: a connected Unix stream
// socket, reached only through a folder private to this user and accepted
// only when the peer runs as this user. Frames: a 4-byte big-endian length and
// that many bytes of UTF-8 JSON, at most 1 MiB.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ruroz_engine_client/engine_error.h"
#include "ruroz_engine_client/json_value.h"

namespace ruroz {

namespace HostFrame {
inline constexpr std::size_t maximumLength = 1048576;
EngineResult<std::string> encode(const JSONValue& value);
EngineResult<std::size_t> length(std::string_view header);
EngineResult<JSONValue> decode(std::string_view body);
}  // namespace HostFrame

class HostSocket {
 public:
  static EngineResult<std::shared_ptr<HostSocket>> connect(const std::string& path);
  // The folder must be a directory (not a link) of this user, mode & 077 == 0.
  static EngineResult<void> requirePrivateDirectory(const std::string& dir);
  // True when the process at the other end of a connected Unix socket runs
  // as this user.
  static bool peerIsThisUser(int descriptor);

  // Adopts a connected descriptor.
  explicit HostSocket(int descriptor);
  ~HostSocket();
  HostSocket(const HostSocket&) = delete;
  HostSocket& operator=(const HostSocket&) = delete;

  bool isOpen() const;
  // Seconds; nothing means no time-out.
  void setReadTimeout(std::optional<double> seconds);
  EngineResult<void> write(const JSONValue& value);
  EngineResult<void> writeAll(std::string_view bytes);
  EngineResult<JSONValue> read();
  // Closes once; later calls do nothing.
  void close();
  // Shuts both directions down, keeping the descriptor: a blocked read or
  // write in another thread returns at once.
  void interrupt();
  // True when the socket is open and nothing is waiting to be read (no data,
  // no hang-up): a healthy idle connection.
  bool idleAndOpen() const;

 private:
  int current() const;
  EngineResult<std::string> readExactly(std::size_t n);

  mutable std::mutex lock_;
  int descriptor_;
};

}  // namespace ruroz

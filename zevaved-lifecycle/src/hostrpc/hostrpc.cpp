// The probe and stop request, over the host's own frames and handshake.
#include "zevaved_lifecycle/hostrpc.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "zevaved_contracts/json.h"
#include "zevaved_host/protocol.h"
#include "zevaved_host/unix_socket.h"

namespace zevaved_lifecycle::hostrpc {

namespace json = zevaved_contracts::json;
using zevaved_host::Fd;

namespace {

constexpr std::string_view CLIENT_NAME = "service";
constexpr std::string_view STOP_METHOD = "service.stop";

// The connected, greeted socket and the host's welcome; nothing on any
// failure (what was opened is closed on the way out).
std::optional<std::pair<Fd, json::Value>> connect(const zevaved_host::Profile& profile) {
  // Naming the socket would create a missing state folder.
  struct stat st{};
  if (::stat(profile.state_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  auto endpoint = profile.endpoint();
  if (!endpoint) return std::nullopt;
  auto connection = zevaved_host::unix::Connection::connect(*endpoint);
  if (!connection) return std::nullopt;
  Fd socket = connection->release();
  timeval limit{};
  limit.tv_sec = RECEIVE_LIMIT.count();
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return std::nullopt;
  auto welcome = zevaved_host::handshake(socket.get(), CLIENT_NAME);
  if (!welcome) return std::nullopt;
  return std::pair{std::move(socket), std::move(*welcome)};
}

}  // namespace

Probe probe(const zevaved_host::Profile& profile) {
  auto greeted = connect(profile);
  if (!greeted) return {};
  greeted->first.reset();
  Probe answer{.answered = true};
  const json::Value* welcome = greeted->second.find("welcome");
  if (!welcome) return answer;
  if (const json::Value* pid = welcome->find("hostPid"); pid && pid->is_number()) {
    if (auto value = pid->as_number().as_u64(); value && pid->as_number().kind == json::Number::Kind::Unsigned)
      answer.pid = static_cast<std::uint32_t>(*value & 0xFFFFFFFFu);
  }
  if (const json::Value* temporary = welcome->find("temporary"); temporary && temporary->is_bool())
    answer.temporary = temporary->as_bool();
  return answer;
}

bool request_stop(const zevaved_host::Profile& profile) {
  auto greeted = connect(profile);
  if (!greeted) return false;
  const int socket = greeted->first.get();
  // {"id":1,"method":"service.stop","params":{}}: write_frame writes the
  // members in byte order, 44 bytes.
  if (!zevaved_host::write_frame(socket, zevaved_host::protocol::request(1, STOP_METHOD, json::Value::object())))
    return false;
  // The reply's buffer is zero-filled and wiped before it is released.
  auto reply = zevaved_host::read_frame(socket);
  if (!reply) return false;
  const json::Value* result = reply->find("result");
  if (!result || !result->is_object()) return false;
  const json::Value* stopping = result->find("stopping");
  return stopping && stopping->is_bool() && stopping->as_bool();
}

}  // namespace zevaved_lifecycle::hostrpc

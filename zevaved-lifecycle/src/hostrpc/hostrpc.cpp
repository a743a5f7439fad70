// The probe and stop request, over the host's own frames and handshake.
#include "zevaved_lifecycle/hostrpc.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <memory>

#include "zevaved_contracts/json.h"
#include "zevaved_host/protocol.h"
#include "zevaved_host/unix_socket.h"

namespace zevaved_lifecycle::hostrpc {

namespace json = zevaved_contracts::json;
using zevaved_host::Fd;

namespace {

constexpr std::string_view CLIENT_NAME = "service";
constexpr std::string_view STOP_METHOD = "service.stop";

// A connected, greeted socket and the host's welcome. The whole exchange of
// one call, the greeting and any reply after it, shares one deadline: a wait
// for each receive alone would let a peer that trickles its bytes hold the
// caller for as long as it likes.
struct Greeted {
  explicit Greeted(Fd fd) : socket(std::move(fd)), reader(socket.get()) {}
  Fd socket;
  zevaved_host::FrameReader reader;
  zevaved_host::FrameReader::Deadline deadline = zevaved_host::FrameReader::Deadline::clock::now() + EXCHANGE_LIMIT;
  json::Value welcome;
};

// Nothing on any failure (what was opened is closed on the way out).
std::unique_ptr<Greeted> connect(const zevaved_host::Profile& profile) {
  // Naming the socket would create a missing state folder.
  struct stat st{};
  if (::stat(profile.state_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  auto endpoint = profile.endpoint();
  if (!endpoint) return nullptr;
  auto connection = zevaved_host::unix::Connection::connect(*endpoint);
  if (!connection) return nullptr;
  auto greeted = std::make_unique<Greeted>(connection->release());
  auto welcome = zevaved_host::handshake(greeted->socket.get(), CLIENT_NAME, greeted->reader, greeted->deadline);
  if (!welcome) return nullptr;
  greeted->welcome = std::move(*welcome);
  return greeted;
}

}  // namespace

Probe probe(const zevaved_host::Profile& profile) {
  auto greeted = connect(profile);
  if (!greeted) return {};
  greeted->socket.reset();
  Probe answer{.answered = true};
  const json::Value* welcome = greeted->welcome.find("welcome");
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
  // {"id":1,"method":"service.stop","params":{}}: write_frame writes the
  // members in byte order, 44 bytes.
  if (!zevaved_host::write_frame(greeted->socket.get(),
                                 zevaved_host::protocol::request(1, STOP_METHOD, json::Value::object())))
    return false;
  // The reader wipes the reply's bytes once it is parsed.
  auto reply = greeted->reader.next(greeted->deadline);
  if (!reply) return false;
  const json::Value* result = reply->find("result");
  if (!result || !result->is_object()) return false;
  const json::Value* stopping = result->find("stopping");
  return stopping && stopping->is_bool() && stopping->as_bool();
}

}  // namespace zevaved_lifecycle::hostrpc

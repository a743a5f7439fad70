// The handshake and the request/reply envelope.
#include "ruroz_engine_client/host_connection.h"

namespace ruroz {

namespace {

constexpr std::string_view kRefused = "the host refused the connection";
constexpr std::string_view kIncompleteWelcome = "the host's welcome is incomplete";
constexpr std::string_view kOutOfOrder = "the host replied out of order";

}  // namespace

EngineResult<HostWelcome> HostWelcome::from(const JSONValue& value) {
  auto protocol = value["protocol"].integer();
  auto session = value["session"].string();
  auto profile = value["profile"].string();
  if (!value.asObject() || !protocol || !session || !profile)
    return std::unexpected(EngineError::protocolViolation(std::string(kIncompleteWelcome)));
  HostWelcome w;
  w.protocolVersion = *protocol;
  w.session = std::move(*session);
  w.profile = std::move(*profile);
  w.hostVersion = value["hostVersion"].string().value_or("unknown");
  w.hostPID = value["hostPid"].integer().value_or(0);
  w.temporary = value["temporary"].boolean().value_or(false);
  if (const auto* caps = value["capabilities"].asArray())
    for (const auto& c : *caps)
      if (auto s = c.string()) w.capabilities.insert(std::move(*s));
  w.eventCursor = value["eventCursor"].uint64().value_or(0);
  w.libraryHome = value["libraryHome"].string();
  w.appBuild = value["appBuild"].string();
  w.raw = value;
  return w;
}

EngineResult<std::shared_ptr<HostConnection>> HostConnection::handshake(std::shared_ptr<HostSocket> socket,
                                                                        std::string_view profile,
                                                                        std::string_view client,
                                                                        std::string_view clientVersion,
                                                                        std::string label, double timeout) {
  socket->setReadTimeout(timeout);
  auto fail = [&](EngineError e) -> EngineResult<std::shared_ptr<HostConnection>> {
    socket->close();
    return std::unexpected(std::move(e));
  };
  const JSONValue hello = JSONValue::object({{"hello", JSONValue::object({{"protocol", 1},
                                                                           {"client", client},
                                                                           {"clientVersion", clientVersion},
                                                                           {"profile", profile}})}});
  if (auto sent = socket->write(hello); !sent) return fail(sent.error());
  auto reply = socket->read();
  if (!reply) return fail(reply.error());
  if (reply->asObject() && reply->asObject()->contains("error")) {
    const JSONValue& error = (*reply)["error"];
    const auto code = error["code"].string();
    if (error.asObject() && code == "incompatible_protocol") {
      std::vector<std::int64_t> supported;
      if (const auto* list = error["supported"].asArray())
        for (const auto& v : *list)
          if (auto n = v.integer()) supported.push_back(*n);
      return fail(EngineError::incompatibleHost(std::move(supported)));
    }
    if (error.asObject() && code == "wrong_profile")
      return fail(EngineError::wrongProfile(error["profile"].string().value_or("")));
    return fail(EngineError::protocolViolation(std::string(kRefused)));
  }
  auto welcome = HostWelcome::from((*reply)["welcome"]);
  if (!welcome) return fail(welcome.error());
  if (welcome->protocolVersion != 1) return fail(EngineError::incompatibleHost({welcome->protocolVersion}));
  if (welcome->profile != profile) return fail(EngineError::wrongProfile(welcome->profile));
  return std::make_shared<HostConnection>(std::move(socket), std::move(*welcome), std::move(label));
}

HostConnection::HostConnection(std::shared_ptr<HostSocket> socket, HostWelcome welcome, std::string label)
    : socket_(std::move(socket)), welcome_(std::move(welcome)), label_(std::move(label)) {}

std::expected<JSONValue, RequestFailure> HostConnection::requestBlocking(std::string_view method,
                                                                         const JSONValue& params, double timeout) {
  std::lock_guard serial(queue_);
  const std::int64_t id = nextID_++;
  const JSONValue request = JSONValue::object({{"id", id}, {"method", method}, {"params", params}});
  auto frame = HostFrame::encode(request);
  if (!frame) return std::unexpected(RequestFailure{RequestFailure::Stage::notSent, frame.error()});
  if (auto sent = socket_->writeAll(*frame); !sent)
    return std::unexpected(RequestFailure{RequestFailure::Stage::notSent, sent.error()});
  socket_->setReadTimeout(timeout);
  auto reply = socket_->read();
  if (!reply) return std::unexpected(RequestFailure{RequestFailure::Stage::replyLost, reply.error()});
  if (!reply->asObject() || (*reply)["id"].integer() != id) {
    socket_->close();
    return std::unexpected(
        RequestFailure{RequestFailure::Stage::plain, EngineError::protocolViolation(std::string(kOutOfOrder))});
  }
  const JSONValue& error = (*reply)["error"];
  if (error.asObject())
    return std::unexpected(RequestFailure{
        RequestFailure::Stage::plain,
        EngineError::host(error["code"].string().value_or("internal"), error["message"].string().value_or(""),
                          error["retryable"].boolean().value_or(false), error["operationId"].string(),
                          error["data"])});
  // Moved out, not copied: a page of a listing holds thousands of entries.
  auto* members = reply->asObject();
  const auto result = members->find("result");
  if (result == members->end()) return JSONValue();
  return std::move(result->second);
}

std::expected<JSONValue, RequestFailure> HostConnection::request(std::string_view method, const JSONValue& params,
                                                                 double timeout, std::stop_token stop) {
  std::stop_callback onStop(stop, [this] { socket_->interrupt(); });
  return requestBlocking(method, params, timeout);
}

EngineResult<JSONValue> HostConnection::readEvent(double timeout, std::stop_token stop) {
  std::stop_callback onStop(stop, [this] { socket_->interrupt(); });
  std::lock_guard serial(queue_);
  socket_->setReadTimeout(timeout);
  return socket_->read();
}

}  // namespace ruroz

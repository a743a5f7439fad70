#pragma once
// A fake host that answers each method from a table (or a function) and
// records every request, for the facade's params and reply mappings. Real
// behaviour is tested against a real host.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_host.h"
#include "ruroz_engine_client/engine_client.h"

namespace scripted_host {

using ruroz::JSONValue;

inline JSONValue errorReply(std::string code, std::string message = "refused") {
  return JSONValue::object({{"error", JSONValue::object({{"code", code}, {"message", message}})}});
}

// An answer that closes the connection instead of replying, as a host that
// stops in the middle of a request.
inline JSONValue droppedReply() { return JSONValue("drop the connection"); }

class ScriptedHost {
 public:
  // The reply body ({"result": ...} or {"error": ...}) for a request.
  using Answer = std::function<JSONValue(const std::string& method, const JSONValue& params)>;

  // Results by method (an empty object when not set); declared first, so it
  // outlives the host threads that read it.
  std::map<std::string, JSONValue> results;

  explicit ScriptedHost(Answer answer = nullptr)
      : answer_(std::move(answer)),
        host_([this](int fd, int) {
          if (!fake_host::welcome(host_, fd)) return;
          while (auto request = fake_host::readFrame(fd)) {
            host_.record(*request);
            const std::string method = (*request)["method"].string().value_or("");
            JSONValue reply = answer_ ? answer_(method, (*request)["params"]) : JSONValue();
            if (reply == droppedReply()) {
              ::shutdown(fd, SHUT_RDWR);
              return;
            }
            if (reply.isNull()) {
              auto found = results.find(method);
              const JSONValue result = found == results.end() ? JSONValue::object() : found->second;
              reply = JSONValue::object({{"result", many(method, (*request)["params"], result)}});
            }
            auto members = *reply.asObject();
            members["id"] = (*request)["id"];
            fake_host::writeFrame(fd, JSONValue(std::move(members)));
          }
        }),
        client_(fake_host::configuration(host_)) {}

  ruroz::EngineClient& client() { return client_; }
  // Another client of this host, for an owner that keeps its own; it must go
  // before the host does.
  std::unique_ptr<ruroz::EngineClient> newClient() {
    return std::make_unique<ruroz::EngineClient>(fake_host::configuration(host_));
  }

  // The requests after the handshake, as (method, params).
  std::vector<std::pair<std::string, JSONValue>> requests() {
    std::vector<std::pair<std::string, JSONValue>> out;
    for (const auto& f : host_.frames())
      if (auto method = f["method"].string()) out.emplace_back(*method, f["params"]);
    return out;
  }
  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const auto& [m, p] : requests()) out.push_back(m);
    return out;
  }


 private:
  // A "library.read" of many skills answers each with the scripted document
  // under its own id, as the host answers a read of each alone.
  static JSONValue many(const std::string& method, const JSONValue& params, const JSONValue& result) {
    const auto* ids = params["ids"].asArray();
    if (method != "library.read" || !ids || !result.asObject()) return result;
    JSONValue::Array skills;
    for (const auto& id : *ids) {
      auto members = *result.asObject();
      members["id"] = id;
      skills.emplace_back(std::move(members));
    }
    return JSONValue::object({{"skills", JSONValue(std::move(skills))}});
  }

  Answer answer_;
  fake_host::FakeHost host_;
  ruroz::EngineClient client_;
};

}  // namespace scripted_host

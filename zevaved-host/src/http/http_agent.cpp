#include "zevaved_host/http_agent.h"

#include "zevaved_contracts/version.h"

namespace zevaved_host::http {

AgentConfig with_user_agent(AgentConfig config) {
  config.user_agent = "zevaved/" + std::string(zevaved_contracts::kVersion);
  return config;
}

}  // namespace zevaved_host::http

#pragma once
// A sync engine signed in to the cloud stand-in: the host's transport and a
// credentials coordinator holding a fresh sign-in, over a state folder in
// the sandbox. Tests of the engine's reads and writes derive from it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "memory_vault.h"
#include "test_support.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_host/cloud_sync.h"
#include "zevaved_host/coordinator.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_host::testing {

class SignedInSync : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    auto started = zevaved_testsupport::CloudStandIn::start();
    ASSERT_TRUE(started) << started.error();
    standin = std::move(*started);
    auto api = http::ApiClient::create(standin->origin(), true);
    ASSERT_TRUE(api) << api.error();
    coordinator = std::make_shared<credentials::Coordinator>(*api, std::string(credentials::CLIENT_ID),
                                                             std::make_shared<credentials::MemoryVault>(), std::nullopt);
    const std::vector<std::string> scopes{"account:read", "skills:read", "skills:write"};
    minted = standin->mint(scopes);
    auto issued = credentials::Issued::decode(minted.reply);
    ASSERT_TRUE(issued);
    ASSERT_TRUE(coordinator->complete_sign_in(*issued, scopes));
    me = {minted.account_id, minted.device_id};
  }

  // A new engine over the stored state, attached to the signed-in account;
  // none may be open across a fork.
  void open_engine() {
    engine_.reset();
    auto api = http::ApiClient::create(standin->origin(), true);
    ASSERT_TRUE(api) << api.error();
    auto engine = zevaved_core::Engine::open(root / "state");
    ASSERT_TRUE(engine) << engine.error().text();
    engine_.emplace(std::move(*engine), standin->origin(), std::make_unique<http::SyncTransport>(*api),
                    std::make_unique<service::CoordinatorRef>(coordinator),
                    std::make_unique<zevaved_core::sync::SystemClock>(), generation);
    ASSERT_TRUE(engine_->attach(me));
  }

  std::unique_ptr<zevaved_testsupport::CloudStandIn> standin;
  std::shared_ptr<credentials::Coordinator> coordinator;
  zevaved_testsupport::CloudStandIn::Minted minted;
  zevaved_core::sync::wire::Account me;
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<zevaved_core::sync::SyncEngine> engine_;
};

}  // namespace zevaved_host::testing

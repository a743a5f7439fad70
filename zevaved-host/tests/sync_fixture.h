#pragma once
// A sync engine signed in to the cloud stand-in: the host's transport and a
// credentials coordinator holding a fresh sign-in, over a state folder in
// the sandbox. Tests of the engine's reads and writes derive from it.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "memory_vault.h"
#include "test_support.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_host/cloud_sync.h"
#include "zevaved_host/connection.h"
#include "zevaved_host/coordinator.h"
#include "zevaved_host/dispatch.h"
#include "zevaved_host/protocol.h"
#include "zevaved_host/scheduler.h"
#include "zevaved_host/shared.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_host::testing {

// Writes the small skill "notes" into `folder` (its SKILL.md, and
// notes.txt unless `skill_md_only`) and seeds it at the stand-in as each of
// `revisions` of `skill_id`, owned by `account_id`.
inline void seed_notes_skill(zevaved_testsupport::CloudStandIn& standin, const std::filesystem::path& folder,
                             const std::string& skill_id, std::initializer_list<const char*> revisions,
                             const std::string& account_id, bool skill_md_only = false) {
  std::filesystem::create_directories(folder);
  write_file(folder / "SKILL.md", "---\nname: notes\ndescription: Notes\n---\nBody\n");
  if (!skill_md_only) write_file(folder / "notes.txt", "some notes\n");
  for (const char* revision : revisions) {
    auto hash = standin.seed_revision(skill_id, revision, account_id, folder);
    ASSERT_TRUE(hash) << hash.error();
  }
}

// Forwards every request, first letting the test act on it.
struct HookedTransport final : zevaved_core::sync::net::Transport {
  using Hook = std::function<void(const zevaved_core::sync::net::HttpRequest&)>;
  HookedTransport(std::unique_ptr<zevaved_core::sync::net::Transport> inner, Hook* hook)
      : inner(std::move(inner)), hook(hook) {}
  std::expected<zevaved_core::sync::net::HttpResponse, zevaved_core::sync::SyncError> send(
      const zevaved_core::sync::net::HttpRequest& request, const zevaved_core::sync::net::AccessToken& token) override {
    if (*hook) (*hook)(request);
    return inner->send(request, token);
  }
  std::unique_ptr<zevaved_core::sync::net::Transport> inner;
  Hook* hook;
};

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

  // A new engine over the stored state, attached to the signed-in account,
  // on the system clock unless given one, its transport wrapped when asked;
  // none may be open across a fork.
  using Wrap = std::function<std::unique_ptr<zevaved_core::sync::net::Transport>(
      std::unique_ptr<zevaved_core::sync::net::Transport>)>;
  void open_engine(std::unique_ptr<zevaved_core::sync::Clock> clock = nullptr, const Wrap& wrap = nullptr) {
    engine_.reset();
    auto api = http::ApiClient::create(standin->origin(), true);
    ASSERT_TRUE(api) << api.error();
    auto engine = zevaved_core::Engine::open(root / "state");
    ASSERT_TRUE(engine) << engine.error().text();
    std::unique_ptr<zevaved_core::sync::net::Transport> transport = std::make_unique<http::SyncTransport>(*api);
    if (wrap) transport = wrap(std::move(transport));
    if (!clock) clock = std::make_unique<zevaved_core::sync::SystemClock>();
    engine_.emplace(std::move(*engine), standin->origin(), std::move(transport),
                    std::make_unique<service::CoordinatorRef>(coordinator), std::move(clock), generation);
    ASSERT_TRUE(engine_->attach(me));
  }

  std::unique_ptr<zevaved_testsupport::CloudStandIn> standin;
  std::shared_ptr<credentials::Coordinator> coordinator;
  zevaved_testsupport::CloudStandIn::Minted minted;
  zevaved_core::sync::wire::Account me;
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<zevaved_core::sync::SyncEngine> engine_;
};

// A host's shared state in this process whose sync engine is the signed-in
// one, over the state folder below the sandbox root, with the library home
// the sandbox's HOME; `events` sees every event published.
class SignedInHost : public SignedInSync {
 protected:
  void SetUp() override {
    SignedInSync::SetUp();
    if (HasFatalFailure()) return;
    auto engine = zevaved_core::Engine::open(root / "state");
    ASSERT_TRUE(engine) << engine.error().text();
    auto api = http::ApiClient::create(standin->origin(), true);
    ASSERT_TRUE(api) << api.error();
    auto interruptions = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto port = service::cloud_sync(std::move(*engine), standin->origin(),
                                    std::make_unique<http::SyncTransport>(*api),
                                    std::make_unique<service::CoordinatorRef>(coordinator), interruptions);
    service::HostIdentity id{"default", root / "state", runtime, home, true, std::nullopt, "session-1", 4242};
    auto client = http::ApiClient::create(standin->origin(), true);
    ASSERT_TRUE(client) << client.error();
    shared = std::make_shared<service::Shared>(std::move(id), std::move(port), coordinator, false, interruptions,
                                               std::move(*client));
    auto state = shared->lock_state();
    service::attach_account(*shared, *state);
    events = shared->bus.subscribe(std::nullopt).subscriber;
  }

  std::expected<zevaved_contracts::json::Value, service::RpcError> call(std::string_view method,
                                                                        const std::string& params) {
    auto parsed = zevaved_contracts::json::parse(params);
    EXPECT_TRUE(parsed) << params;
    return zevaved_host::testing::as_read(
        service::dispatch(*shared, method, parsed ? std::move(*parsed) : zevaved_contracts::json::Value()));
  }
  // One request through the host's connection loop, as a client sends it:
  // "ok" or the error's code and message.
  std::string through_connection(std::string_view method, const std::string& params) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Fd client(fds[0]), host(fds[1]);
    EXPECT_TRUE(write_frame(client.get(), protocol::request(zevaved_contracts::json::Value(1), method,
                                                            *zevaved_contracts::json::parse(params))));
    ::shutdown(client.get(), SHUT_WR);
    FrameReader reader(host.get());
    bool scheduler_requested = false;
    (void)service::serve_connection(*shared, reader, host.get(), scheduler_requested);
    auto reply = read_frame(client.get());
    EXPECT_TRUE(reply);
    if (!reply) return "<no reply>";
    if (const zevaved_contracts::json::Value* error = reply->find("error"))
      return str(*error, "code") + " " + str(*error, "message");
    return "ok";
  }
  // "ok", or the error's code and message.
  static std::string outcome(const std::expected<zevaved_contracts::json::Value, service::RpcError>& r) {
    return r ? std::string("ok") : r.error().code + " " + r.error().message;
  }
  static std::string str(const zevaved_contracts::json::Value& v, std::string_view key) {
    const zevaved_contracts::json::Value* m = v.find(key);
    return m && m->is_string() ? m->as_string() : "<none>";
  }
  zevaved_core::sync::SyncEngine& engine() {
    auto state = shared->lock_state();
    return *service::sync_engine(*state->sync);
  }
  // The events published since the last call, as "name data" lines.
  std::vector<std::string> published() {
    std::vector<std::string> out;
    auto frames = events->next(std::chrono::milliseconds(0));
    for (const auto& f : *frames)
      out.push_back(f.find("event")->as_string() + " " + zevaved_contracts::json::write(*f.find("data")));
    return out;
  }

  std::shared_ptr<service::Shared> shared;
  std::shared_ptr<events::Subscriber> events;
};

}  // namespace zevaved_host::testing

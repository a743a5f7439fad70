#pragma once
// A host's shared state in one process, over a stand-in sync engine and
// credentials whose answers each test chooses, with a subscriber that sees
// every published event.
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "zevaved_core/engine.h"
#include "zevaved_host/pages.h"
#include "zevaved_host/router.h"
#include "zevaved_host/shared.h"
#include "zevaved_host/sync_port.h"

namespace zevaved_host::service::testing_host {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace sync = zevaved_core::sync;
using namespace std::chrono_literals;

const sync::wire::Account kAlice{"11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222"};
const sync::wire::Account kBob{"33333333-3333-4333-8333-333333333333", "44444444-4444-4444-8444-444444444444"};

struct FakeSync final : SyncEnginePort {
  explicit FakeSync(zevaved_core::Engine e) : engine_(std::move(e)) {}
  zevaved_core::Engine& engine() override { return engine_; }
  const std::string& issuer() const override { return issuer_; }
  std::expected<void, sync::SyncError> set_library_home(const fs::path&) override { return {}; }
  std::expected<void, sync::SyncError> attach(const std::optional<sync::wire::Account>& a) override {
    ++attach_calls;
    if (refuse_with) return std::unexpected(*refuse_with);
    status_.attached = a;
    return {};
  }
  std::optional<sync::wire::Account> attached() const override { return status_.attached; }
  void sign_out() override {
    ++sign_out_calls;
    status_.attached.reset();
  }
  bool partition_usable() const override { return usable; }
  std::expected<void, sync::SyncError> synchronize(Trigger) override {
    if (cycle_fails_with) {
      status_.failure_code = cycle_fails_with->code();
      return std::unexpected(*cycle_fails_with);
    }
    status_.failure_code.reset();
    return {};
  }
  SyncStatus status() override { return status_; }
  void set_groups_available(bool available) override { groups_available = available; }
  bool stopped() const override { return status_.stopped; }
  void set_stopped(bool s) override { status_.stopped = s; }
  bool group_detach_requires_recovery() const override { return group_detach; }
  void clear_group_detach_recovery() override { group_detach = false; }

  zevaved_core::Engine engine_;
  std::string issuer_ = "https://zevaved.example";
  SyncStatus status_;
  std::optional<sync::SyncError> refuse_with;
  std::optional<sync::SyncError> cycle_fails_with;
  int attach_calls = 0;
  int sign_out_calls = 0;
  bool group_detach = false;
  bool groups_available = false;
  bool usable = true;  // false: no partition loaded, or its authorization stopped
};

struct FakeCredentials final : credentials::Credentials {
  std::optional<sync::wire::Account> account() override {
    std::lock_guard lock(mutex);
    return signed_in;
  }
  credentials::AccountStatus status() override {
    std::lock_guard lock(mutex);
    credentials::AccountStatus s;
    s.vault = vault;
    return s;
  }
  bool holds_unlock() override { return false; }
  std::mutex mutex;
  std::optional<sync::wire::Account> signed_in;
  std::string vault = "unavailable";  // the store the status names
};

// Each run of the stand-in tool `name` below `home`, its arguments joined by
// spaces.
inline std::vector<std::string> standin_runs(const fs::path& home, const std::string& name) {
  std::vector<std::string> out;
  std::ifstream in(home / ".agent-standin" / (name + ".runs"));
  for (std::string line; std::getline(in, line);) {
    const json::Value record = *json::parse(line);
    std::string args;
    for (const auto& a : record.find("args")->as_array()) args += (args.empty() ? "" : " ") + a.as_string();
    out.push_back(args);
  }
  return out;
}

// Every page of a paged reply through the router, from the first, each as a
// client reads it: each page within the page budget, and the next one asked
// for with `params` and `after` set to its `next`.
inline std::vector<json::Value> every_page(Shared& shared, std::string_view method,
                                           const json::Value& params = json::Value::object()) {
  std::vector<json::Value> pages;
  json::Value asked = params;
  while (true) {
    auto page = ::zevaved_host::testing::as_read(route(shared, method, asked));
    EXPECT_TRUE(page) << method << ": " << page.error().message;
    if (!page) break;
    EXPECT_LE(json::write(*page).size(), PAGE_BUDGET_BYTES) << method;
    pages.push_back(std::move(*page));
    const json::Value* next = pages.back().is_object() ? pages.back().find("next") : nullptr;
    if (!next || !next->is_string() || pages.size() > 1000) break;
    asked = params;
    std::erase_if(asked.as_object(), [](const json::Member& m) { return m.key == "after"; });
    asked.add("after", next->as_string());
  }
  return pages;
}

class HostFixture : public ::zevaved_host::testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    auto engine = zevaved_core::Engine::open(root / state_folder);
    ASSERT_TRUE(engine) << engine.error().text();
    auto port = std::make_unique<FakeSync>(std::move(*engine));
    sync_ = port.get();
    creds = std::make_shared<FakeCredentials>();
    HostIdentity id{"default", root / state_folder, runtime, home, true, std::nullopt, "session-1", 4242};
    auto api = zevaved_host::http::ApiClient::create(issuer, true);
    ASSERT_TRUE(api) << api.error();
    shared = std::make_shared<Shared>(std::move(id), std::move(port), creds, false,
                                      std::make_shared<std::atomic<std::uint64_t>>(0), std::move(*api));
    events = shared->bus.subscribe(std::nullopt).subscriber;
  }

  // The events published since the last call, as "name data" lines.
  std::vector<std::string> published() {
    std::vector<std::string> out;
    auto frames = events->next(0ms);
    for (const auto& f : *frames) out.push_back(f.find("event")->as_string() + " " + json::write(*f.find("data")));
    return out;
  }

  // The cloud origin the host's client talks to; a test that runs a stand-in
  // sets it before SetUp.
  std::string issuer = "https://zevaved.example";
  // The engine's state folder below the sandbox root; a test that needs it
  // inside the library home sets it before SetUp.
  fs::path state_folder = "state";
  std::shared_ptr<FakeCredentials> creds;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<events::Subscriber> events;
  FakeSync* sync_ = nullptr;
};

}  // namespace zevaved_host::service::testing_host

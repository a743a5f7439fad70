// `zevaved serve` as a real process: start-up, the protocol on its socket,
// the connection cap, the event stream, and every way it stops.
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "host_harness.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/engine.h"

namespace {

using namespace host_harness;
namespace protocol = zevaved_host::protocol;

std::string skill_document(const std::string& name, const std::string& body) {
  return "---\nname: " + name + "\ndescription: Memo.\n---\n" + body + "\n";
}

class Serve : public HostTest {
 protected:
  // A persistent host in the foreground and a connection to it.
  pid_t start_host() {
    pid_t pid = spawn({"serve"}, "serve");
    auto [fd, welcome] = connect_welcomed();
    EXPECT_EQ(welcome.find("hostPid")->as_number().as_i64(), pid);
    return pid;
  }
  std::string log_line(pid_t pid, std::string_view text) {
    return "host " + std::to_string(pid) + ": " + std::string(text) + "\n";
  }

  // The host of a profile of its own (its own state folder) managing the
  // library home `library`, as a second user of one library home runs it.
  pid_t start_profile_host(const std::string& profile, const fs::path& library) {
    const fs::path state = home / ".local/state/zevaved" / profile;
    fs::create_directories(state);
    std::ofstream(state / "profile.json") << R"({"issuer": "https://zevaved.example"})";
    return spawn({"serve", "--profile", profile, "--library-home", library.string()}, "serve-" + profile);
  }

  // A handshaken connection to a profile's host and the id it lists the
  // skill `name` by (no listing is asked for when `name` is empty).
  std::pair<Fd, std::string> connect_profile(const std::string& profile, const std::string& name) {
    auto endpoint = zevaved_host::Profile::for_user(profile).value().endpoint().value();
    Fd fd;
    eventually(
        [&] {
          auto c = zevaved_host::unix::Connection::connect(endpoint);
          if (!c) return false;
          fd = c->release();
          return true;
        },
        30s);
    std::string id;
    if (!fd.valid() || !zevaved_host::handshake(fd.get(), "cli")) {
      ADD_FAILURE() << "no host for " << profile << ": " << err_of("serve-" + profile);
      return std::pair{std::move(fd), id};
    }
    if (name.empty()) return std::pair{std::move(fd), id};
    const json::Value listing = call(fd.get(), "library.list");
    if (const json::Value* result = listing.find("result"))
      for (const auto& s : result->find("skills")->as_array())
        if (s.find("name")->as_string() == name) id = s.find("id")->as_string();
    EXPECT_FALSE(id.empty()) << json::write(listing);
    return std::pair{std::move(fd), id};
  }

  // Profile `profile` renames the skill `name` of `library` to `renamed` and
  // is killed after the change's second step (the test build's "acted:2"):
  // the folder has its new name and its new SKILL.md, and the change's
  // journal waits for recovery. With "acted:3", after its third, the
  // database step: the record has the new name too.
  void rename_killed_after_second_step(const std::string& profile, const fs::path& library, const std::string& name,
                                       const std::string& renamed, const std::string& at = "acted:2") {
    set_env("ZEVAVED_TEST_CRASH_AT", at);
    const pid_t host = start_profile_host(profile, library);
    set_env("ZEVAVED_TEST_CRASH_AT", std::nullopt);
    auto [fd, id] = connect_profile(profile, name);
    json::Value params = json::Value::object();
    params.add("id", id).add("name", renamed);
    ASSERT_TRUE(zevaved_host::write_frame(fd.get(), request(1, "library.rename", params)));
    EXPECT_FALSE(zevaved_host::read_frame(fd.get()));
    EXPECT_EQ(wait_exit(host, 10s), 128 + SIGKILL);
  }

  // Profile two's rename of `alpha` to `alpha-renamed` killed after its
  // second step, profile default's host listing the renamed skill, and two's
  // recovery held at the test build's pause point `pause_at` until release.
  struct HeldRecovery {
    fs::path skills;
    pid_t default_host = 0;
    pid_t two_host = 0;
    Fd mine;  // to default's host
    std::string id;  // of the skill, as default lists it
    Fd two;
    fs::path go;
    std::future<json::Value> recovering;

    // Default saves `text` over the skill as it reads it now.
    json::Value save(const std::string& text) {
      json::Value asked = json::Value::object();
      asked.add("id", id);
      const json::Value read = call(mine.get(), "library.read", asked);
      const json::Value* result = read.find("result");
      if (!result) return read;
      json::Value params = json::Value::object();
      params.add("id", id).add("text", text).add("expectedRevision", result->find("revision")->as_string());
      return call(mine.get(), "library.save", params);
    }
    // Lets the recovery go on, and its answer.
    json::Value release() {
      std::ofstream{go};
      return recovering.get();
    }
  };
  HeldRecovery hold_recovery_of_another_profile(const std::string& pause_at) {
    HeldRecovery held;
    const fs::path library = root / "library";
    held.skills = library / ".agents/skills";
    fs::create_directories(held.skills / "alpha");
    std::ofstream(held.skills / "alpha/SKILL.md") << skill_document("alpha", "first");
    rename_killed_after_second_step("two", library, "alpha", "alpha-renamed");
    held.default_host = start_profile_host("default", library);
    std::tie(held.mine, held.id) = connect_profile("default", "alpha-renamed");
    held.go = root / "go";
    set_env("ZEVAVED_TEST_PAUSE_AT", pause_at);
    set_env("ZEVAVED_TEST_PAUSE_FILE", held.go.string());
    held.two_host = start_profile_host("two", library);
    set_env("ZEVAVED_TEST_PAUSE_AT", std::nullopt);
    held.two = connect_profile("two", "").first;
    held.recovering = std::async(std::launch::async, [fd = held.two.get()] { return call(fd, "recovery.run"); });
    EXPECT_TRUE(eventually([&] { return fs::exists(held.go.string() + ".reached"); }, 30s))
        << "the recovery never reached " << pause_at;
    return held;
  }
};

TEST_F(Serve, WelcomesThenStopsOnEachSignal) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    pid_t pid = spawn({"serve"}, "serve");
    auto [fd, welcome] = connect_welcomed();
    EXPECT_EQ(welcome.as_object().size(), 10u);
    EXPECT_EQ(welcome.find("hostPid")->as_number().as_i64(), pid);
    EXPECT_EQ(welcome.find("profile")->as_string(), "default");
    EXPECT_FALSE(welcome.find("temporary")->as_bool());
    EXPECT_TRUE(welcome.find("appBuild")->is_null());
    EXPECT_EQ(welcome.find("libraryHome")->as_string(), home.string());
    const std::string socket = endpoint();
    ASSERT_TRUE(fs::exists(socket));
    EXPECT_EQ(fs::status(socket).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    ::kill(pid, signal);
    EXPECT_EQ(wait_exit(pid, 10s), 0) << signal;
    EXPECT_NE(err_of("serve").find(log_line(pid, "stopping")), std::string::npos) << err_of("serve");
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_TRUE(fs::exists(state / "host.lock"));
  }
}

TEST_F(Serve, ASecondHostForTheProfileExitsBusy) {
  pid_t first = start_host();
  pid_t second = spawn({"serve"}, "second");
  EXPECT_EQ(wait_exit(second, 10s), 5);
  EXPECT_EQ(err_of("second"), "zevaved: busy: another zevaved host is running for " + state.string() + "\n");
  auto [fd, welcome] = connect_welcomed();  // the first keeps serving
  EXPECT_EQ(welcome.find("hostPid")->as_number().as_i64(), first);
  stop(first);
}

TEST_F(Serve, StateWrittenByANewerProgramExitsSeven) {
  {
    auto engine = zevaved_core::Engine::open(state);
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->db().exec("UPDATE meta SET value = '8' WHERE key = 'schema_version'"));
  }
  pid_t pid = spawn({"serve"}, "serve");
  EXPECT_EQ(wait_exit(pid, 10s), 7);
  EXPECT_NE(err_of("serve").find("needs a newer zevaved"), std::string::npos) << err_of("serve");
}

TEST_F(Serve, ServiceStopRepliesFirstThenStops) {
  pid_t pid = start_host();
  auto [fd, welcome] = connect_welcomed();
  json::Value reply = call(fd.get(), "service.stop");
  EXPECT_EQ(json::write(reply), R"({"id":1,"result":{"stopping":true}})");
  EXPECT_EQ(wait_exit(pid, 10s), 0);
  EXPECT_NE(err_of("serve").find(log_line(pid, "stopping")), std::string::npos);
}

TEST_F(Serve, RemovingTheStateFolderStopsTheHost) {
  pid_t pid = start_host();
  fs::remove_all(state);
  EXPECT_EQ(wait_exit(pid, 10s), 0);
  EXPECT_NE(err_of("serve").find(log_line(pid, "state folder removed, stopping")), std::string::npos);
}

TEST_F(Serve, PipelinedRequestsAreAnsweredInOrder) {
  pid_t pid = start_host();
  auto [fd, welcome] = connect_welcomed();
  json::Value enable = json::Value::object();
  enable.add("enabled", true);
  // Written back to back before any reply is read.
  for (auto& r : {request(1, "status.snapshot"), request("two", "nope"), request(json::Value(), "scheduler.set", enable),
                  request(4, "scheduler.set", json::Value::array())})
    ASSERT_TRUE(zevaved_host::write_frame(fd.get(), r));
  std::vector<json::Value> replies;
  for (int i = 0; i < 4; ++i) replies.push_back(*zevaved_host::read_frame(fd.get()));
  EXPECT_EQ(json::write(*replies[0].find("id")), "1");
  EXPECT_EQ(replies[0].find("result")->find("host")->find("pid")->as_number().as_i64(), pid);
  EXPECT_EQ(json::write(replies[1]),
            R"({"error":{"code":"unknown_method","message":"unknown method nope","retryable":false,"source":"host"},)"
            R"("id":"two"})");
  EXPECT_TRUE(replies[2].find("id")->is_null());
  EXPECT_EQ(*replies[2].find("result")->find("requested")->as_number().as_u64(), 1u);
  EXPECT_EQ(json::write(*replies[3].find("error")),
            R"({"code":"invalid_input","message":"enabled is required","retryable":false,"source":"host"})");

  // The connection's scheduler request goes with it.
  fd.reset();
  auto [other, w] = connect_welcomed();
  EXPECT_TRUE(eventually(
      [&] {
        json::Value snapshot = call(other.get(), "status.snapshot");
        return *snapshot.find("result")->find("scheduler")->find("requested")->as_number().as_u64() == 0;
      },
      5s));
  stop(pid);
}

TEST_F(Serve, BadFramesEndOnlyTheirConnection) {
  pid_t pid = start_host();
  {
    // A first frame that is not JSON: closed without a word.
    Fd fd = connect_raw();
    const char frame[] = {0, 0, 0, 3, 'a', 'b', 'c'};
    ASSERT_EQ(::send(fd.get(), frame, sizeof frame, MSG_NOSIGNAL), 7);
    auto answer = zevaved_host::read_frame(fd.get());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, zevaved_host::IoKind::UnexpectedEof);
  }
  struct Case {
    std::string bytes;
    std::string message;
  };
  const auto framed = [](std::string body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xFF),
                       static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)} +
           body;
  };
  const Case cases[] = {
      {std::string("\0\0\0\x08not json", 12), ""},
      {std::string("\0\x20\0\0", 4), "frame exceeds limit"},  // announces 2 MiB
      // A repeated member is refused whole: neither method runs.
      {framed(R"({"id":1,"method":"library.list","method":"service.stop"})"), "duplicate field `method`"},
      {framed(R"({"id":1,"method":"status.snapshot","id":2})"), "duplicate field `id`"},
      {framed(R"({"id":1,"method":"status.snapshot","params":{},"params":{}})"), "duplicate field `params`"},
  };
  for (const auto& c : cases) {
    auto [fd, welcome] = connect_welcomed();
    ASSERT_EQ(::send(fd.get(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
    auto answer = zevaved_host::read_frame(fd.get());
    ASSERT_TRUE(answer);
    const json::Value& error = *answer->find("error");
    EXPECT_EQ(error.find("code")->as_string(), "bad_frame");
    if (!c.message.empty()) {
      EXPECT_EQ(error.find("message")->as_string(), c.message);
    }
    EXPECT_EQ(answer->find("id"), nullptr);
    EXPECT_EQ(zevaved_host::read_frame(fd.get()).error().kind, zevaved_host::IoKind::UnexpectedEof);
  }
  // Refused hellos, and the host still serves others.
  for (const char* hello : {R"({"hello":{"protocol":2}})", R"({"hello":{"profile":"Default","protocol":1}})"}) {
    Fd fd = connect_raw();
    ASSERT_TRUE(zevaved_host::write_frame(fd.get(), *json::parse(hello)));
    auto refusal = zevaved_host::read_frame(fd.get());
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->find("error")) << hello;
  }
  auto [fd, welcome] = connect_welcomed();
  EXPECT_TRUE(call(fd.get(), "status.snapshot").find("result"));
  stop(pid);
}

TEST_F(Serve, SixtyFourClientsAreServedAndTheNextWaits) {
  pid_t pid = start_host();
  // All connect first, so that the host accepts them one turn after another.
  std::vector<Fd> clients;
  for (int i = 0; i < 64; ++i) clients.push_back(connect_raw());
  for (auto& c : clients) ASSERT_TRUE(zevaved_host::write_frame(c.get(), protocol::hello("cli")));
  for (auto& c : clients) ASSERT_TRUE(zevaved_host::read_frame(c.get())->find("welcome"));

  Fd waiting = connect_raw();  // accepted by the kernel, not yet by the host
  ASSERT_TRUE(zevaved_host::write_frame(waiting.get(), protocol::hello("cli")));
  EXPECT_FALSE(readable(waiting.get(), 700ms));
  clients.front().reset();
  ASSERT_TRUE(readable(waiting.get(), 5s));
  EXPECT_TRUE(zevaved_host::read_frame(waiting.get())->find("welcome"));
  stop(pid);
}

TEST_F(Serve, SilentConnectionsAreClosedAfterTenSecondsSoTheNextCommandIsServed) {
  pid_t pid = start_host();
  // Sixty-four connections that never say hello take every slot...
  std::vector<Fd> silent;
  for (int i = 0; i < 64; ++i) silent.push_back(connect_raw());
  const auto accepted = std::chrono::steady_clock::now();
  Fd waiting = connect_raw();
  ASSERT_TRUE(zevaved_host::write_frame(waiting.get(), protocol::hello("cli")));
  EXPECT_FALSE(readable(waiting.get(), 700ms)) << "the slots were not all taken";

  // ...until the handshake time-out closes them, unanswered, and a real
  // command (which waits for its welcome as long as it takes) gets through.
  const auto started = std::chrono::steady_clock::now();
  ::Run status = run_zevaved({"status"});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_LT(took, 15s);
  EXPECT_GE(std::chrono::steady_clock::now() - accepted, 9s) << "closed before the time-out";
  for (auto& c : silent) {
    auto answer = zevaved_host::read_frame(c.get());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, zevaved_host::IoKind::UnexpectedEof);
  }
  ASSERT_TRUE(readable(waiting.get(), 5s));
  EXPECT_TRUE(zevaved_host::read_frame(waiting.get())->find("welcome"));
  stop(pid);
}

TEST_F(Serve, ErrorsRepeatAtMostTwoHundredCharactersOfTheCallersInput) {
  pid_t pid = start_host();
  auto [fd, welcome] = connect_welcomed();
  // 600,000 bytes: the request fits in a frame, twice that in a reply would not.
  const std::string long_path = "/" + std::string(599999, 'p');
  const std::string long_name(600000, 'm');
  const std::string shown_path = "/" + std::string(199, 'p') + "\u2026";
  json::Value import = json::Value::object();
  import.add("path", long_path);
  struct Case {
    std::string method;
    json::Value params;
    std::string code;
    std::string message_start;
  };
  const Case cases[] = {
      {"review.importFolder", import, "invalid_input", shown_path + ": "},
      {long_name, json::Value::object(), "unknown_method", "unknown method " + std::string(200, 'm') + "\u2026"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(zevaved_host::write_frame(fd.get(), request(7, c.method, c.params)));
    auto reply = zevaved_host::read_frame(fd.get());
    ASSERT_TRUE(reply) << c.code << ": " << reply.error().text();
    EXPECT_EQ(json::write(*reply->find("id")), "7");
    const json::Value& error = *reply->find("error");
    EXPECT_EQ(error.find("code")->as_string(), c.code);
    const std::string& message = error.find("message")->as_string();
    EXPECT_TRUE(message.starts_with(c.message_start)) << message.substr(0, 300);
    EXPECT_LT(message.size(), 1000u) << message.substr(0, 300);
  }
  stop(pid);
}

TEST_F(Serve, AReplyTooLargeForAFrameIsAnsweredWithAnErrorAndTheConnectionGoesOn) {
  // A SKILL.md of 300 KB, within the document limit, of control characters:
  // `library.read` answers with its whole text, each character written as a
  // six-byte escape, 1.8 MB in all.
  const fs::path skill = home / ".agents/skills/big";
  fs::create_directories(skill);
  std::ofstream(skill / "SKILL.md") << "---\nname: big\ndescription: Big.\n---\n" << std::string(300000, '\x01');
  pid_t pid = start_host();
  auto [fd, welcome] = connect_welcomed();
  json::Value listing = call(fd.get(), "library.list");
  std::string id;
  for (const auto& s : listing.find("result")->find("skills")->as_array())
    if (s.find("name")->as_string() == "big") id = s.find("id")->as_string();
  ASSERT_FALSE(id.empty()) << json::write(listing);

  json::Value params = json::Value::object();
  params.add("id", id);
  ASSERT_TRUE(zevaved_host::write_frame(fd.get(), request("big", "library.read", params)));
  auto reply = zevaved_host::read_frame(fd.get());
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(json::write(*reply->find("id")), R"("big")");
  const json::Value& error = *reply->find("error");
  EXPECT_EQ(error.find("code")->as_string(), "internal");
  const std::string& message = error.find("message")->as_string();
  const std::string head = "reply too large for one frame (", tail = " bytes); the method must be paged";
  ASSERT_TRUE(message.starts_with(head) && message.ends_with(tail)) << message;
  const std::string size = message.substr(head.size(), message.size() - head.size() - tail.size());
  EXPECT_GT(std::stoull(size), 1200000u) << message;

  // The same connection serves the next request.
  EXPECT_TRUE(call(fd.get(), "status.snapshot").find("result"));
  stop(pid);
}

TEST_F(Serve, AConnectionIsAnsweredWithoutWaitingForTheNextTurn) {
  pid_t pid = start_host();
  // Each connection follows the previous one at once, when a loop that slept
  // between accepts would have just begun its 100 ms pause. Held: each one
  // comes right behind a client that keeps its connection (and the thread
  // that took it), after a quiet spell in which the host's threads rest.
  for (const bool held : {false, true}) {
    std::vector<Fd> holding;
    std::vector<std::chrono::steady_clock::duration> waits;
    for (int i = 0; i < 9; ++i) {
      if (held) {
        std::this_thread::sleep_for(120ms);
        holding.push_back(connect_welcomed().first);
      }
      const auto start = std::chrono::steady_clock::now();
      auto [fd, welcome] = connect_welcomed();
      ASSERT_TRUE(welcome.find("hostPid"));
      waits.push_back(std::chrono::steady_clock::now() - start);
    }
    std::sort(waits.begin(), waits.end());
    EXPECT_LT(waits[waits.size() / 2], 40ms)
        << (held ? "held: " : "") << "median welcome after "
        << std::chrono::duration<double, std::milli>(waits[waits.size() / 2]).count() << " ms";
  }
  stop(pid);
}

TEST_F(Serve, SilentClientsHoldUpNobodyAndFewThreadsStayIdle) {
  pid_t pid = start_host();
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  auto threads = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(tasks)) ++n;
    return n;
  };
  const std::size_t before = threads();
  {
    // Each client that connects and says nothing keeps a thread waiting on
    // it; a client after them is welcomed all the same.
    std::vector<Fd> silent;
    for (int i = 0; i < 24; ++i) silent.push_back(connect_raw());
    Fd fd = connect_raw();
    ASSERT_TRUE(zevaved_host::write_frame(fd.get(), protocol::hello("cli")));
    ASSERT_TRUE(readable(fd.get(), 5s));
    EXPECT_TRUE(zevaved_host::read_frame(fd.get())->find("welcome"));
    EXPECT_TRUE(eventually([&] { return threads() >= before + 24; }, 5s)) << threads();
  }
  // Once they are gone, at most a few of their threads wait for more.
  EXPECT_TRUE(eventually([&] { return threads() <= before + 4; }, 5s)) << threads() << " threads, " << before
                                                                       << " before";
  for (int i = 0; i < 8; ++i) {
    auto [fd, welcome] = connect_welcomed();
    EXPECT_TRUE(call(fd.get(), "status.snapshot").find("result"));
  }
  stop(pid);
}

TEST_F(Serve, ARequestAtWorkKeepsNoNewClientWaiting) {
  const fs::path skill = home / ".agents/skills/memo";
  fs::create_directories(skill);
  std::ofstream(skill / "SKILL.md") << skill_document("memo", "first");
  const fs::path go = root / "go";
  set_env("ZEVAVED_TEST_PAUSE_AT", "skill-save-replace");
  set_env("ZEVAVED_TEST_PAUSE_FILE", go.string());
  pid_t pid = start_host();
  set_env("ZEVAVED_TEST_PAUSE_AT", std::nullopt);
  set_env("ZEVAVED_TEST_PAUSE_FILE", std::nullopt);
  auto [fd, welcome] = connect_welcomed();
  const json::Value listing = call(fd.get(), "library.list");
  std::string id;
  for (const auto& s : listing.find("result")->find("skills")->as_array())
    if (s.find("name")->as_string() == "memo") id = s.find("id")->as_string();
  ASSERT_FALSE(id.empty()) << json::write(listing);
  // A snapshot taken before: while the state is held, the next ones answer
  // with it, marked running.
  ASSERT_TRUE(call(fd.get(), "status.snapshot").find("result"));

  // The save is held at work on the thread that accepted its connection...
  json::Value save = json::Value::object();
  save.add("id", id)
      .add("text", skill_document("memo", "second"))
      .add("expectedRevision", zevaved_contracts::sha256_hex(skill_document("memo", "first")));
  auto saving = std::async(std::launch::async, [&] { return call(fd.get(), "library.save", save); });
  ASSERT_TRUE(eventually([&] { return fs::exists(go.string() + ".reached"); }, 30s));

  // ...while each new client, one after another, is welcomed and answered.
  for (int i = 0; i < 3; ++i) {
    Fd other = connect_raw();
    ASSERT_TRUE(zevaved_host::write_frame(other.get(), protocol::hello("cli")));
    ASSERT_TRUE(readable(other.get(), 5s)) << "client " << i << " was not welcomed";
    EXPECT_TRUE(zevaved_host::read_frame(other.get())->find("welcome"));
    ASSERT_TRUE(zevaved_host::write_frame(other.get(), request(2, "status.snapshot")));
    ASSERT_TRUE(readable(other.get(), 5s)) << "client " << i << " had no answer";
    EXPECT_TRUE(zevaved_host::read_frame(other.get())->find("result"));
  }
  std::ofstream{go};
  const json::Value saved = saving.get();
  EXPECT_TRUE(saved.find("result")) << json::write(saved);
  stop(pid);
}

TEST_F(Serve, ASubscriberThatFallsBehindGetsOneResync) {
  pid_t pid = start_host();
  auto [subscriber, w1] = connect_welcomed();
  json::Value sub = call(subscriber.get(), "events.subscribe");
  const std::uint64_t start = *sub.find("result")->find("cursor")->as_number().as_u64();
  EXPECT_FALSE(sub.find("result")->find("resync")->as_bool());

  // Each scheduler.set publishes one event; the subscriber reads nothing
  // until its socket and then its 256-event queue are full.
  auto [writer, w2] = connect_welcomed();
  constexpr int kEvents = 1500;
  for (int i = 0; i < kEvents; ++i) {
    json::Value params = json::Value::object();
    params.add("enabled", i % 2 == 0);
    ASSERT_TRUE(call(writer.get(), "scheduler.set", params).find("result"));
  }

  std::vector<json::Value> frames;
  while (readable(subscriber.get(), 1500ms)) {
    auto frame = zevaved_host::read_frame(subscriber.get());
    ASSERT_TRUE(frame);
    frames.push_back(*frame);
  }
  int resyncs = 0;
  std::uint64_t last = start;
  for (const auto& f : frames) {
    // A slow run can see a heartbeat, which repeats the newest cursor sent.
    if (f.find("event")->as_string() == "heartbeat") continue;
    const std::uint64_t cursor = *f.find("cursor")->as_number().as_u64();
    EXPECT_GT(cursor, last);
    last = cursor;
    if (f.find("event")->as_string() == "resync") {
      ++resyncs;
      EXPECT_EQ(json::write(*f.find("data")), "{}");
    }
  }
  EXPECT_EQ(resyncs, 1);
  EXPECT_LT(frames.size(), static_cast<std::size_t>(kEvents));
  stop(pid);
}

TEST_F(Serve, AnIdleStreamGetsHeartbeatsAndResumeAnswers) {
  set_env("ZEVAVED_TEST_HEARTBEAT_MS", "200");
  pid_t pid = start_host();
  auto [fd, welcome] = connect_welcomed();
  const std::string session = welcome.find("session")->as_string();
  json::Value since = json::Value::object();
  since.add("cursor", welcome.find("eventCursor")->as_number().as_u64().value()).add("session", session);
  json::Value params = json::Value::object();
  params.add("since", since);
  json::Value sub = call(fd.get(), "events.subscribe", params);
  EXPECT_FALSE(sub.find("result")->find("resync")->as_bool()) << json::write(sub);
  EXPECT_EQ(sub.find("result")->find("session")->as_string(), session);
  auto beat = zevaved_host::read_frame(fd.get());
  ASSERT_TRUE(beat);
  EXPECT_EQ(json::write(*beat), R"({"cursor":)" + json::write(*sub.find("result")->find("cursor")) +
                                    R"(,"data":{},"event":"heartbeat"})");

  // A resume point from another session asks for a resync.
  auto [other, w] = connect_welcomed();
  json::Value stale = json::Value::object();
  stale.add("since", 5);
  EXPECT_TRUE(call(other.get(), "events.subscribe", stale).find("result")->find("resync")->as_bool());
  stop(pid);
}


// Two profiles, each with its own host and state folder, managing one library
// home: saves of one skill sent to both hosts at once, each chained on the
// revision its last accepted save returned (or on a fresh read after a
// refusal). Every save answered OK holds a base revision no other accepted
// save held, and its text is still on disk or kept in one host's history.
TEST_F(Serve, SavesThroughTwoHostsOfOneLibraryHomeAreNeverLost) {
  const fs::path library = root / "library";
  const fs::path skill = library / ".agents/skills/memo";
  fs::create_directories(skill);
  const auto document = [](const std::string& body) {
    return "---\nname: memo\ndescription: Memo.\n---\n" + body + "\n";
  };
  std::ofstream(skill / "SKILL.md") << document("first");
  const std::vector<std::string> profiles = {"one", "two"};
  std::vector<pid_t> hosts;
  for (const auto& profile : profiles) hosts.push_back(start_profile_host(profile, library));
  const auto connect = [&](const std::string& profile) { return connect_profile(profile, "memo"); };

  struct Saved {
    std::string base;
    std::string label;  // the profile and the save's number, the last line of its text
  };
  constexpr int kSaves = 60;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::vector<std::vector<Saved>> accepted(profiles.size());
  std::vector<std::string> faults(profiles.size());
  std::vector<std::pair<Fd, std::string>> connections;
  for (const auto& profile : profiles) connections.push_back(connect(profile));
  ASSERT_FALSE(HasFailure());
  std::vector<std::thread> savers;
  for (std::size_t h = 0; h < profiles.size(); ++h)
    savers.emplace_back([&, h] {
      const int fd = connections[h].first.get();
      json::Value asked = json::Value::object();
      asked.add("id", connections[h].second);
      const auto current = [&] {
        const json::Value read = call(fd, "library.read", asked);
        const json::Value* result = read.find("result");
        return result ? result->find("revision")->as_string() : std::string();
      };
      std::string base = current();
      for (int n = 0; n < kSaves && std::chrono::steady_clock::now() < deadline; ++n) {
        const std::string label = profiles[h] + " " + std::to_string(n);
        const std::string text = document(label);
        json::Value params = json::Value::object();
        params.add("id", connections[h].second).add("text", text).add("expectedRevision", base);
        const json::Value reply = call(fd, "library.save", params);
        if (const json::Value* result = reply.find("result")) {
          accepted[h].push_back({base, label});
          base = result->find("revision")->as_string();
          continue;
        }
        const json::Value* error = reply.find("error");
        if (!error || error->find("code")->as_string() != "review_stale") {
          faults[h] = json::write(reply);
          return;
        }
        base = current();
      }
    });
  for (auto& saver : savers) saver.join();
  for (std::size_t h = 0; h < profiles.size(); ++h) EXPECT_EQ(faults[h], "") << profiles[h];

  // The texts kept: SKILL.md and every history entry of both profiles.
  std::multiset<std::string> kept{read_file(skill / "SKILL.md")};
  for (const auto& profile : profiles) {
    const fs::path history = home / ".local/state/zevaved" / profile / "library/history";
    if (!fs::exists(history)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(history))
      if (entry.is_regular_file()) kept.insert(read_file(entry.path()));
  }
  std::map<std::string, std::string> bases;  // base revision -> the save accepted on it
  std::size_t total = 0;
  for (std::size_t h = 0; h < profiles.size(); ++h)
    for (const Saved& saved : accepted[h]) {
      ++total;
      const auto [at, fresh] = bases.emplace(saved.base, saved.label);
      EXPECT_TRUE(fresh) << saved.label << " and " << at->second << " were both accepted on " << saved.base;
      EXPECT_TRUE(kept.contains(document(saved.label))) << saved.label << " was accepted and then lost";
    }
  EXPECT_GT(accepted[0].size(), 0u);
  EXPECT_GT(accepted[1].size(), 0u);
  EXPECT_EQ(bases.size(), total);
  for (pid_t pid : hosts) stop(pid);
}

// A save of one host meets a change of the skill's folder made while it
// writes: a plain `mv`, or a rename, a removal or a new skill of a second
// host managing the same library home. The save is held at the moment it
// has written its bytes beside SKILL.md (the test build's pause point),
// the change is made, and the save goes on. Whatever the order, nothing is
// lost: the folder is never made again at its old path, a new skill made
// there keeps its text, and a removed skill does not come back.
TEST_F(Serve, ASaveThatMeetsAMovedFolderMakesNothingAndLosesNothing) {
  const auto document = [](const std::string& name, const std::string& body) {
    return "---\nname: " + name + "\ndescription: Memo.\n---\n" + body + "\n";
  };
  // The second host's call, answered while the test goes on.
  std::future<json::Value> second_reply;
  const auto rpc = [&](int fd, std::string method, std::string params) {
    second_reply = std::async(std::launch::async, [fd, method = std::move(method), params = std::move(params)] {
      return call(fd, method, json::parse(params).value());
    });
  };
  // The skill's folders in the library, by name.
  const auto folders = [](const fs::path& skills) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(skills)) names.insert(entry.path().filename().string());
    return names;
  };
  struct Hosts {
    int first, second;
    std::string first_id, second_id;
    fs::path skills;
  };
  struct Case {
    const char* what;
    // Done while the first host's save waits.
    std::function<void(const Hosts&)> change;
    bool saved;  // whether the held save is answered OK
    // What the library holds once both are done; the held save's reply.
    std::function<void(const Hosts&, const json::Value&)> check;
  };
  const Case cases[] = {
      {"moved by another program",
       [&](const Hosts& h) { fs::rename(h.skills / "memo", h.skills / "memo-moved"); }, false,
       [&](const Hosts& h, const json::Value&) {
         EXPECT_EQ(folders(h.skills), std::set<std::string>{"memo-moved"});
         EXPECT_EQ(read_file(h.skills / "memo-moved/SKILL.md"), document("memo", "first"));
         EXPECT_EQ(read_file(h.skills / "memo-moved/docs/notes.md"), "notes");
       }},
      {"moved away, and a new skill made at its place by the second host",
       [&](const Hosts& h) {
         fs::rename(h.skills / "memo", h.skills / "memo-moved");
         rpc(h.second, "library.create", R"({"name":"memo","agents":["claude"]})");
         second_reply.wait();
       },
       false,
       [&](const Hosts& h, const json::Value&) {
         EXPECT_EQ(folders(h.skills), (std::set<std::string>{"memo", "memo-moved"}));
         EXPECT_EQ(read_file(h.skills / "memo-moved/SKILL.md"), document("memo", "first"));
         const std::string made = read_file(h.skills / "memo/SKILL.md");
         EXPECT_TRUE(made.starts_with("---\nname: memo\n")) << made;
         EXPECT_EQ(made.find("mine"), std::string::npos) << "the new skill was overwritten: " << made;
         EXPECT_FALSE(fs::exists(h.skills / "memo/docs"));
       }},
      // The second host's changes wait for the save's lock and come after
      // it: given a moment, they do not go through while the save is held.
      {"renamed by the second host",
       [&](const Hosts& h) {
         rpc(h.second, "library.rename", R"({"id":")" + h.second_id + R"(","name":"memo-renamed"})");
         EXPECT_EQ(second_reply.wait_for(500ms), std::future_status::timeout);
       },
       true,
       [&](const Hosts& h, const json::Value&) {
         EXPECT_EQ(folders(h.skills), std::set<std::string>{"memo-renamed"});
         EXPECT_EQ(read_file(h.skills / "memo-renamed/SKILL.md"), document("memo-renamed", "mine"));
         EXPECT_EQ(read_file(h.skills / "memo-renamed/docs/notes.md"), "notes");
       }},
      {"removed by the second host, then saved again",
       [&](const Hosts& h) {
         rpc(h.second, "library.remove", R"({"id":")" + h.second_id + R"("})");
         EXPECT_EQ(second_reply.wait_for(500ms), std::future_status::timeout);
       },
       true,
       [&](const Hosts& h, const json::Value& saved) {
         EXPECT_TRUE(folders(h.skills).empty());
         // A later save of the first host finds the skill gone and brings
         // nothing back.
         json::Value again = json::Value::object();
         again.add("id", h.first_id)
             .add("text", document("memo", "mine again"))
             .add("expectedRevision", saved.find("result")->find("revision")->as_string());
         const json::Value refused = call(h.first, "library.save", again);
         ASSERT_TRUE(refused.find("error")) << json::write(refused);
         EXPECT_EQ(refused.find("error")->find("code")->as_string(), "review_stale");
         EXPECT_FALSE(fs::exists(h.skills / "memo")) << "the removed skill came back";
         const json::Value removed = call(h.second, "library.removed");
         ASSERT_TRUE(removed.find("result")) << json::write(removed);
         EXPECT_EQ(removed.find("result")->find("items")->as_array().size(), 1u);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(++n);
    const fs::path library = root / ("library-" + tag);
    const fs::path skills = library / ".agents/skills";
    fs::create_directories(skills / "memo/docs");
    std::ofstream(skills / "memo/SKILL.md") << document("memo", "first");
    std::ofstream(skills / "memo/docs/notes.md") << "notes";
    // Only the first host's save is held.
    const fs::path go = root / ("go-" + tag);
    set_env("ZEVAVED_TEST_PAUSE_AT", "skill-save-replace");
    set_env("ZEVAVED_TEST_PAUSE_FILE", go.string());
    const pid_t first_host = start_profile_host("one-" + tag, library);
    set_env("ZEVAVED_TEST_PAUSE_AT", std::nullopt);
    const pid_t second_host = start_profile_host("two-" + tag, library);
    auto [first, first_id] = connect_profile("one-" + tag, "memo");
    auto [second, second_id] = connect_profile("two-" + tag, "memo");
    ASSERT_FALSE(first_id.empty() || second_id.empty());
    const Hosts hosts{first.get(), second.get(), first_id, second_id, skills};

    json::Value save = json::Value::object();
    save.add("id", first_id)
        .add("text", document("memo", "mine"))
        .add("expectedRevision", zevaved_contracts::sha256_hex(document("memo", "first")));
    auto saving = std::async(std::launch::async, [&] { return call(hosts.first, "library.save", save); });
    ASSERT_TRUE(eventually([&] { return fs::exists(go.string() + ".reached"); }, 30s));
    c.change(hosts);
    std::ofstream{go};
    const json::Value saved = saving.get();
    if (c.saved) {
      EXPECT_TRUE(saved.find("result")) << json::write(saved);
    } else if (const json::Value* error = saved.find("error")) {
      EXPECT_EQ(error->find("code")->as_string(), "review_stale");
      EXPECT_EQ(error->find("message")->as_string(),
                "review is stale: the skill moved or was removed: its folder is no longer at its place");
    } else {
      ADD_FAILURE() << "the save was answered OK";
    }
    if (second_reply.valid()) {
      const json::Value changed = second_reply.get();
      EXPECT_TRUE(changed.find("result")) << json::write(changed);
    }
    c.check(hosts, saved);
    for (const auto& entry : fs::recursive_directory_iterator(skills))
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    stop(first_host);
    stop(second_host);
  }
}

// Another profile's recovery meets a save: profile two's rename of `alpha`
// was killed after its second step, profile default reads the renamed
// skill, and two's recovery is held between its check of SKILL.md and its
// replace (the test build's pause point) while default saves. The save is
// answered OK, so the recovery finds SKILL.md changed since and stops there,
// and the saved text stays in the library.
TEST_F(Serve, RecoveryOfAnotherProfileStopsAtASaveThatLandedFirst) {
  auto held = hold_recovery_of_another_profile("undo-replace");
  ASSERT_FALSE(HasFailure());
  const fs::path renamed = held.skills / "alpha-renamed/SKILL.md";
  const std::string text = skill_document("alpha-renamed", "saved by default");
  const json::Value saved = held.save(text);
  const json::Value recovered = held.release();
  ASSERT_TRUE(saved.find("result")) << json::write(saved);

  const json::Value* error = recovered.find("error");
  ASSERT_TRUE(error) << "recovery went on over the save: " << json::write(recovered);
  EXPECT_EQ(error->find("code")->as_string(), "recovery_required");
  EXPECT_NE(error->find("message")->as_string().find(renamed.string() + " changed after the interrupted change \"Rename skill\""),
            std::string::npos)
      << json::write(recovered);
  EXPECT_EQ(error->find("data")->find("path")->as_string(), renamed.string());
  EXPECT_EQ(read_file(renamed), text);
  EXPECT_FALSE(fs::exists(held.skills / "alpha"));
  stop(held.two_host);
  stop(held.default_host);
}

// The same recovery held later, once SKILL.md is back, right before it moves
// the folder back under its old name (the pause point's second time), while
// profile default saves there: the recovery takes the folder's lock and
// looks again, and the saved text moves with the folder; it stays in the
// library.
TEST_F(Serve, RecoveryOfAnotherProfileMovesASaveThatLandedFirstWithTheFolder) {
  auto held = hold_recovery_of_another_profile("undo-replace:2");
  ASSERT_FALSE(HasFailure());
  const std::string text = skill_document("alpha", "saved by default");
  const json::Value saved = held.save(text);
  const json::Value recovered = held.release();
  ASSERT_TRUE(saved.find("result")) << json::write(saved);
  ASSERT_TRUE(recovered.find("result")) << json::write(recovered);
  EXPECT_EQ(read_file(held.skills / "alpha/SKILL.md"), text);
  EXPECT_FALSE(fs::exists(held.skills / "alpha-renamed"));
  stop(held.two_host);
  stop(held.default_host);
}

// A killed rename whose SKILL.md the user then replaced with a folder or a
// FIFO: recovery stops there and names it, the keep sets it aside, and
// recovery then finishes with the skill back under its old name; what the
// user put there is in the kept copy.
TEST_F(Serve, RecoveryStopsAtASkillFileThatIsNoLongerAFileUntilItIsKept) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> replace;      // what the user puts at SKILL.md
    std::function<void(const fs::path&)> check_kept;   // the copy kept aside
  };
  const Case cases[] = {
      {"a folder",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
         std::ofstream(p / "notes.md") << "mine";
       },
       [](const fs::path& kept) {
         EXPECT_TRUE(fs::is_directory(fs::symlink_status(kept)));
         EXPECT_EQ(read_file(kept / "notes.md"), "mine");
       }},
      {"a FIFO",
       [](const fs::path& p) {
         fs::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       },
       [](const fs::path& kept) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(kept))); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string profile = "two-" + std::to_string(++n);
    const fs::path library = root / ("library-" + profile);
    const fs::path skills = library / ".agents/skills";
    fs::create_directories(skills / "alpha");
    std::ofstream(skills / "alpha/SKILL.md") << skill_document("alpha", "first");
    rename_killed_after_second_step(profile, library, "alpha", "alpha-renamed");
    const fs::path changed = skills / "alpha-renamed/SKILL.md";
    c.replace(changed);
    ASSERT_FALSE(HasFailure());

    const pid_t host = start_profile_host(profile, library);
    auto [fd, unused] = connect_profile(profile, "");
    const json::Value listed = call(fd.get(), "recovery.list");
    const auto& journals = listed.find("result")->find("libraryJournals")->as_array();
    ASSERT_EQ(journals.size(), 1u) << json::write(listed);
    const std::string id = journals[0].find("journalId")->as_string();

    const std::string stop_text = changed.string() + " changed after the interrupted change \"Rename skill\" (" + id + ")";
    for (int attempt = 0; attempt < 2; ++attempt) {
      ::Run stopped = run_zevaved({"--profile", profile, "library", "recovery", "run"});
      EXPECT_NE(stopped.status, 0);
      EXPECT_NE(stopped.err.find(stop_text), std::string::npos) << stopped.err;
    }
    ::Run kept = run_zevaved({"--profile", profile, "library", "recovery", "keep", id, changed.string()});
    EXPECT_EQ(kept.status, 0) << kept.err << err_of("serve-" + profile);
    const std::string told = "Kept what was at " + changed.string() + " in ";
    const std::string finish = "\nRun `zevaved library recovery run` to finish undoing\n";
    ASSERT_TRUE(kept.out.starts_with(told) && kept.out.ends_with(finish)) << kept.out;
    const std::string kept_at = kept.out.substr(told.size(), kept.out.size() - told.size() - finish.size());
    ::Run finished = run_zevaved({"--profile", profile, "library", "recovery", "run"});
    EXPECT_EQ(finished.status, 0) << finished.err;
    const std::string was = " (was " + changed.string() + ")";
    const std::string lead = "Recovery finished\n  Rename skill (" + id + ") undone; what was there was kept in ";
    ASSERT_TRUE(finished.out.starts_with(lead) && finished.out.ends_with(was + "\n")) << finished.out;
    const fs::path to = finished.out.substr(lead.size(), finished.out.size() - lead.size() - was.size() - 1);
    EXPECT_EQ(to, kept_at);
    c.check_kept(to);
    EXPECT_EQ(read_file(skills / "alpha/SKILL.md"), skill_document("alpha", "first"));
    EXPECT_FALSE(fs::exists(skills / "alpha-renamed"));
    EXPECT_EQ(json::write(*call(fd.get(), "recovery.list").find("result")), R"({"libraryJournals":[],"operations":[]})");
    stop(host);
  }
}

// The other profile's skill made at the name a killed rename took away:
// profile two's rename of `alpha` is killed after its database step, then
// profile default makes a new skill `alpha` (answered OK) and two lists by
// itself. Two's recovery stops at `alpha` and names it; the keep sets
// default's skill aside in the library home's kept folder and says where;
// recovery then finishes, and default's next listing tells of it, once.
TEST_F(Serve, RecoveryStopsAtAnotherProfilesNewSkillAndTellsItWhereItWasKept) {
  const fs::path library = root / "library";
  const fs::path skills = library / ".agents/skills";
  fs::create_directories(skills / "alpha");
  std::ofstream(skills / "alpha/SKILL.md") << skill_document("alpha", "first");
  rename_killed_after_second_step("two", library, "alpha", "alpha-renamed", "acted:3");
  ASSERT_FALSE(HasFailure());

  const pid_t default_host = start_profile_host("default", library);
  auto [mine, unused] = connect_profile("default", "");
  const json::Value created = call(mine.get(), "library.create", json::parse(R"({"name":"alpha","agents":["codex"]})").value());
  ASSERT_TRUE(created.find("result")) << json::write(created);
  const std::string theirs = read_file(skills / "alpha/SKILL.md");

  const pid_t two_host = start_profile_host("two", library);
  auto [two, listed_id] = connect_profile("two", "");
  ASSERT_TRUE(call(two.get(), "library.list").find("result"));
  const json::Value listed = call(two.get(), "recovery.list");
  const std::string id = listed.find("result")->find("libraryJournals")->as_array().at(0).find("journalId")->as_string();

  const fs::path at = skills / "alpha";
  for (int attempt = 0; attempt < 2; ++attempt) {
    ::Run stopped = run_zevaved({"--profile", "two", "library", "recovery", "run"});
    EXPECT_NE(stopped.status, 0);
    EXPECT_NE(stopped.err.find(at.string() + " changed after the interrupted change \"Rename skill\" (" + id + ")"),
              std::string::npos)
        << stopped.err;
  }
  ::Run kept = run_zevaved({"--profile", "two", "library", "recovery", "keep", id, at.string()});
  ASSERT_EQ(kept.status, 0) << kept.err << err_of("serve-two");
  const std::string told = "Kept what was at " + at.string() + " in ";
  const std::string finish = "\nRun `zevaved library recovery run` to finish undoing\n";
  ASSERT_TRUE(kept.out.starts_with(told) && kept.out.ends_with(finish)) << kept.out;
  const fs::path kept_at = kept.out.substr(told.size(), kept.out.size() - told.size() - finish.size());
  EXPECT_EQ(kept_at.parent_path(), library / ".agents/zevaved-kept");
  EXPECT_EQ(read_file(kept_at / "SKILL.md"), theirs);

  ::Run finished = run_zevaved({"--profile", "two", "library", "recovery", "run"});
  EXPECT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(read_file(skills / "alpha/SKILL.md"), skill_document("alpha", "first"));
  EXPECT_FALSE(fs::exists(skills / "alpha-renamed"));

  const std::string line = at.string() + " changed after an interrupted change (\"Rename skill\") of another profile "
                           "of this library home; its recovery set what was there aside, and it is kept in " +
                           kept_at.string();
  const auto warnings = [&](int fd) {
    std::vector<std::string> out;
    const json::Value reply = call(fd, "library.list");
    if (const json::Value* result = reply.find("result"))
      for (const auto& w : result->find("warnings")->as_array()) out.push_back(w.as_string());
    return out;
  };
  EXPECT_EQ(warnings(mine.get()), std::vector<std::string>{line});
  EXPECT_EQ(warnings(mine.get()), std::vector<std::string>{});
  EXPECT_EQ(warnings(two.get()), std::vector<std::string>{});
  stop(two_host);
  stop(default_host);
}

}  // namespace

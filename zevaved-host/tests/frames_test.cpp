// Frames, handshake messages, requests, replies and the client handshake,
// over real connected sockets.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <set>
#include <thread>

#include "zevaved_host/protocol.h"

namespace zevaved_host::frames_test {
namespace {

namespace json = zevaved_contracts::json;

struct SocketPair {
  Fd a, b;
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a.reset(fds[0]);
    b.reset(fds[1]);
  }
};

std::string header(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 8) & 0xFF),
          static_cast<char>(n & 0xFF)};
}

// Writes raw bytes from another thread (a frame may not fit the socket
// buffer), then ends the stream.
std::thread send_raw(int fd, std::string bytes) {
  return std::thread([fd, bytes = std::move(bytes)] {
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
  });
}

std::expected<json::Value, IoError> read_raw(const std::string& bytes) {
  SocketPair s;
  std::thread writer = send_raw(s.a.get(), bytes);
  auto r = read_frame(s.b.get());
  ::shutdown(s.b.get(), SHUT_RDWR);  // lets the writer finish if the reader stopped early
  writer.join();
  return r;
}

// A JSON string whose whole text is exactly n bytes.
std::string string_body(std::size_t n) { return "\"" + std::string(n - 2, 'x') + "\""; }

std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

bool nothing_pending(int fd) {
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

TEST(Frames, BodyLimitIsOneMebibyteForTheReader) {
  auto at_limit = read_raw(header(1048576) + string_body(1048576));
  ASSERT_TRUE(at_limit) << at_limit.error().text();
  EXPECT_EQ(at_limit->as_string().size(), 1048574u);

  // Refused from the length alone: no body byte is sent or read.
  auto over = read_raw(header(1048577));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, IoKind::InvalidData);
  EXPECT_EQ(over.error().text(), "frame exceeds limit");
}

TEST(Frames, BodyLimitIsOneMebibyteForTheWriter) {
  SocketPair s;
  auto too_large = write_frame(s.a.get(), json::Value(string_body(1048577).substr(1, 1048575)));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().kind, IoKind::InvalidInput);
  EXPECT_EQ(too_large.error().text(), "frame too large");
  EXPECT_TRUE(nothing_pending(s.b.get()));

  const json::Value at_limit(std::string(1048574, 'y'));
  std::expected<json::Value, IoError> got;
  std::thread reader([&] { got = read_frame(s.b.get()); });
  ASSERT_TRUE(write_frame(s.a.get(), at_limit));
  reader.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, at_limit);
}

TEST(Frames, BodyIsExactlyOneJsonValue) {
  struct Case {
    std::string body;
    std::optional<std::string> refusal;  // the parser's text
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{\"a\":1} \n", std::nullopt},
      {"{\"a\":1} {\"b\":2}", "trailing characters at line 1 column 9"},
      {nested(127), std::nullopt},
      {nested(128), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    auto r = read_raw(header(static_cast<std::uint32_t>(c.body.size())) + c.body);
    ASSERT_EQ(r.has_value(), !c.refusal) << c.body.substr(0, 20);
    if (!r) {
      EXPECT_EQ(r.error().kind, IoKind::InvalidData);
      EXPECT_EQ(r.error().text(), *c.refusal);
    }
  }
}

TEST(Frames, StreamEndingEarlyIsEndOfStream) {
  for (std::string bytes : {std::string(), std::string("\0\0", 2), header(10) + "{\"a\""}) {
    auto r = read_raw(bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoKind::UnexpectedEof);
    EXPECT_EQ(r.error().text(), "failed to fill whole buffer");
  }
}

TEST(FrameReader, ReadsCoalescedSplitAndLargeFramesInOrder) {
  const std::string big = string_body(1048576);
  const std::string bytes = header(1) + "1" + header(3) + "[2]" + header(static_cast<std::uint32_t>(big.size())) +
                            big + header(7) + "{\"a\":3}" + header(2) + "[";
  SocketPair s;
  std::thread writer = send_raw(s.a.get(), bytes);
  FrameReader reader(s.b.get());
  EXPECT_EQ(json::write(*reader.next()), "1");
  EXPECT_EQ(json::write(*reader.next()), "[2]");
  EXPECT_EQ(reader.next()->as_string().size(), big.size() - 2);
  EXPECT_EQ(json::write(*reader.next()), R"({"a":3})");
  auto cut = reader.next();  // the stream ends inside the last frame
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, IoKind::UnexpectedEof);
  writer.join();
}

TEST(FrameReader, RefusesAnOversizedFrameBeforeItsBody) {
  SocketPair s;
  std::thread writer = send_raw(s.a.get(), header(1048577) + "x" + header(1) + "1");
  FrameReader reader(s.b.get());
  auto r = reader.next();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "frame exceeds limit");
  ::shutdown(s.b.get(), SHUT_RDWR);
  writer.join();
}

TEST(FrameReader, AFrameNotWholeByTheDeadlineFailsAsATimeOut) {
  using namespace std::chrono_literals;
  struct Case {
    std::string sent;  // then the writer keeps the stream open
    bool read;
  };
  const Case cases[] = {
      {header(1) + "1", true}, {"", false}, {header(10) + "{\"a\"", false},  // a frame begun but never finished
  };
  for (const auto& c : cases) {
    SocketPair s;
    ASSERT_EQ(::send(s.a.get(), c.sent.data(), c.sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.sent.size()));
    FrameReader reader(s.b.get());
    const auto start = std::chrono::steady_clock::now();
    auto r = reader.next(start + 300ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.has_value(), c.read) << c.sent.size();
    if (!r) {
      EXPECT_EQ(r.error().kind, IoKind::WouldBlock);
      EXPECT_GE(took, 290ms);
      EXPECT_LT(took, 3s);
    }
  }
}

TEST(Frames, EncodedFrameIsLengthThenBodyOrTheOversizedBodysSize) {
  auto small = encode_frame(json::Value(1));
  ASSERT_TRUE(small);
  EXPECT_EQ(*small, header(1) + "1");
  auto too_large = encode_frame(json::Value(std::string(1048575, 'z')));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), 1048577u);
}

TEST(Frames, WriterIsCompactWithSortedKeys) {
  SocketPair s;
  json::Value v = json::Value::object();
  v.add("b", 1).add("a", json::Value(json::Array{json::Value("x"), json::Value(nullptr)}));
  ASSERT_TRUE(write_frame(s.a.get(), v));
  const std::string body = "{\"a\":[\"x\",null],\"b\":1}";
  std::string got(4 + body.size(), '\0');
  ASSERT_EQ(::recv(s.b.get(), got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(got.size()));
  EXPECT_EQ(got, header(static_cast<std::uint32_t>(body.size())) + body);
}

TEST(Frames, WritingToAVanishedPeerFailsWithoutASignal) {
  SocketPair s;
  s.b.reset();
  auto r = write_frame(s.a.get(), json::Value(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoKind::BrokenPipe);
}

json::Value parse(std::string_view text) { return json::parse(text).value(); }

TEST(Hello, RefusalsHaveTheirExactShape) {
  const std::string incompatible = R"({"error":{"code":"incompatible_protocol","supported":[1]}})";
  struct Case {
    std::string first;
    std::optional<std::string> refusal;
  } cases[] = {
      {R"({"hello":{"protocol":1,"client":"cli"}})", std::nullopt},
      {R"({"hello":{"protocol":1.0}})", incompatible},
      {R"({"hello":{"protocol":"1"}})", incompatible},
      {R"({"hello":{"protocol":2}})", incompatible},
      {R"({"hello":{"protocol":-1}})", incompatible},
      {R"({"hello":{}})", incompatible},
      {R"({"hello":[1]})", incompatible},
      {R"({"hi":{"protocol":1}})", incompatible},
      {R"([{"hello":{"protocol":1}}])", incompatible},
      {R"({"hello":{"protocol":1,"profile":"Default"}})", R"({"error":{"code":"wrong_profile","profile":"default"}})"},
      {R"({"hello":{"protocol":1,"profile":"default"}})", std::nullopt},
      {R"({"hello":{"protocol":1,"profile":5}})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto refusal = protocol::refusal_for_hello(parse(c.first), "default");
    ASSERT_EQ(refusal.has_value(), c.refusal.has_value()) << c.first;
    if (refusal) {
      EXPECT_EQ(json::write(json::canonical(*refusal)), *c.refusal) << c.first;
    }
  }
}

TEST(Hello, ClientHelloCarriesProtocolOne) {
  EXPECT_EQ(json::write(json::canonical(protocol::hello("cli"))), R"({"hello":{"client":"cli","protocol":1}})");
  EXPECT_EQ(json::write(json::canonical(protocol::hello("app", "work", "2.0"))),
            R"({"hello":{"client":"app","clientVersion":"2.0","profile":"work","protocol":1}})");
}

TEST(Welcome, HasExactlyTenMembersInOrder) {
  protocol::Welcome w{std::nullopt, 7, 1234, "/home/u", "default", "0b7c2f4e-1d2a-4c3b-9e8f-123456789abc", true};
  EXPECT_EQ(json::write(protocol::welcome(w)),
            R"({"welcome":{"appBuild":null,"capabilities":["status","auth","auth.device_code","auth.browser",)"
            R"("sync","review","library","service.stop","events","scheduler","pause.durable"],"eventCursor":7,)"
            R"("hostPid":1234,"hostVersion":"0.1.1","libraryHome":"/home/u","profile":"default","protocol":1,)"
            R"("session":"0b7c2f4e-1d2a-4c3b-9e8f-123456789abc","temporary":true}})");
  w.app_build = "42";
  EXPECT_EQ(*protocol::welcome(w).find("welcome")->find("appBuild"), json::Value("42"));
}

TEST(Welcome, FramesWrittenOnceAreEachCursorsWelcome) {
  // Identities whose texts look like the cursor's member, or need escapes.
  const protocol::Welcome identities[] = {
      {std::nullopt, 0, 1234, "/home/u", "default", "0b7c2f4e-1d2a-4c3b-9e8f-123456789abc", true},
      {"eventCursor\":0", 0, -1, R"(/x","eventCursor":0,")", "w\u00f6rk\\", "\"eventCursor\":", false},
      {"", 0, 0, std::string(1048576, 'h'), "default", "s", false},  // too large for a frame
  };
  for (const auto& identity : identities) {
    const protocol::WelcomeFrames frames(identity);
    for (std::uint64_t cursor : {std::uint64_t{0}, std::uint64_t{7}, UINT64_MAX}) {
      protocol::Welcome w = identity;
      w.event_cursor = cursor;
      EXPECT_EQ(frames.frame(cursor), encode_frame(protocol::welcome(w))) << identity.library_home.substr(0, 20);
    }
  }
}

TEST(Requests, MissingMembersTakeTheirDefaults) {
  auto bare = protocol::Request::from_frame(parse(R"({"method":"status.snapshot"})")).value();
  EXPECT_EQ(bare.id, json::Value());
  EXPECT_EQ(bare.method, "status.snapshot");
  EXPECT_EQ(bare.params, json::Value::object());

  auto odd = protocol::Request::from_frame(parse(R"({"id":{"k":[1]},"method":5,"params":[2]})")).value();
  EXPECT_EQ(json::write(odd.id), R"({"k":[1]})");
  EXPECT_EQ(odd.method, "");
  EXPECT_FALSE(protocol::is_method_name(odd.method));
  EXPECT_EQ(json::write(odd.params), "[2]");

  auto not_object = protocol::Request::from_frame(parse("[1]")).value();
  EXPECT_EQ(not_object.method, "");
}

TEST(Requests, ARepeatedMemberRefusesTheFrame) {
  struct Case {
    std::string frame;
    std::string refusal;  // empty: read
  };
  const Case cases[] = {
      {R"({"id":1,"method":"library.list","method":"service.stop"})", "duplicate field `method`"},
      {R"({"id":1,"method":"status.snapshot","id":2})", "duplicate field `id`"},
      {R"({"params":{},"method":"status.snapshot","params":{"a":1}})", "duplicate field `params`"},
      {R"({"method":"status.snapshot","method":"status.snapshot"})", "duplicate field `method`"},
      {R"({"id":1,"method":"status.snapshot","other":1,"other":2})", ""},
      {R"({"id":1,"method":"status.snapshot","params":{"a":1,"a":2}})", ""},
  };
  for (const auto& c : cases) {
    auto request = protocol::Request::from_frame(parse(c.frame));
    EXPECT_EQ(request ? std::string() : request.error().text(), c.refusal) << c.frame;
  }
}

TEST(Replies, EnvelopesAndEventsHaveTheirMembers) {
  EXPECT_EQ(json::write(protocol::reply_result(json::Value(3), json::Value(true))), R"({"id":3,"result":true})");
  EXPECT_EQ(json::write(protocol::reply_error(json::Value(), parse(R"({"code":"x"})"))),
            R"({"error":{"code":"x"},"id":null})");
  EXPECT_EQ(json::write(protocol::bad_frame("frame exceeds limit")),
            R"({"error":{"code":"bad_frame","message":"frame exceeds limit"}})");
  EXPECT_EQ(json::write(protocol::subscribed(5, false, "s")), R"({"cursor":5,"resync":false,"session":"s"})");
  EXPECT_EQ(json::write(protocol::event(6, "heartbeat", json::Value::object())),
            R"({"cursor":6,"data":{},"event":"heartbeat"})");
  EXPECT_EQ(json::write(protocol::request(json::Value(1), "status.snapshot", json::Value::object())),
            R"({"id":1,"method":"status.snapshot","params":{}})");
}

TEST(Methods, TableHoldsTheHundredSeventeenNames) {
  auto names = protocol::method_names();
  EXPECT_EQ(names.size(), 117u);
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 117u);
  for (auto name : {"events.subscribe", "scheduler.set", "library.agents.set", "operation.apply",
                    "public.inspect.read", "hosted.makePrivate"})
    EXPECT_TRUE(protocol::is_method_name(name)) << name;
  for (auto name : {"", "nope", "Library.list", "library.list "}) EXPECT_FALSE(protocol::is_method_name(name));
  EXPECT_EQ(protocol::capabilities().size(), 11u);
}

TEST(Handshake, ReturnsTheWelcomeOrTheRefusal) {
  struct Case {
    json::Value answer;
    std::optional<std::string> error;
  } cases[] = {
      {protocol::welcome({std::nullopt, 0, 1, "/h", "default", "s", false}), std::nullopt},
      {protocol::wrong_profile_refusal("default"),
       R"(host refused: {"error":{"code":"wrong_profile","profile":"default"}})"},
      {json::Value(5), "host refused: 5"},
  };
  for (const auto& c : cases) {
    SocketPair s;
    json::Value hello;
    std::thread host([&] {
      hello = read_frame(s.b.get()).value();
      ASSERT_TRUE(write_frame(s.b.get(), c.answer));
    });
    auto r = handshake(s.a.get(), "cli");
    host.join();
    EXPECT_EQ(json::write(hello), R"({"hello":{"client":"cli","protocol":1}})");
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, IoKind::Other);
      EXPECT_EQ(r.error().text(), *c.error);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, c.answer);
    }
  }
}

TEST(Handshake, HostClosingIsEndOfStream) {
  SocketPair s;
  std::thread host([&] {
    (void)read_frame(s.b.get());
    s.b.reset();
  });
  auto r = handshake(s.a.get(), "service");
  host.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoKind::UnexpectedEof);
}

}  // namespace
}  // namespace zevaved_host::frames_test

// The command line's host conversation over a socket pair: replies and
// errors mapped to core errors, and the shared routines of the everyday
// commands (passphrase entry, device name, collection lookup).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>

#include "zevaved_cli/everyday.h"
#include "zevaved_cli/host.h"
#include "zevaved_core/db.h"
#include "zevaved_host/protocol.h"
#include "zevaved_host/rpc_error.h"

namespace zevaved_cli {
namespace {

namespace json = zevaved_contracts::json;
using zevaved_core::ErrorKind;
using zevaved_host::Fd;

class HostClient : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client = host::Client{};
    client.socket = Fd(fds[0]);
    peer = Fd(fds[1]);
    host::LAST_HOST_ERROR.clear();
  }
  // Queues the host's reply before the request is even sent.
  void reply(std::string_view text) { ASSERT_TRUE(zevaved_host::write_frame(peer.get(), *json::parse(text))); }

  host::Client client;
  Fd peer;
};

TEST_F(HostClient, RepliesBecomeResultsOrCoreErrors) {
  struct Case {
    std::string reply;
    std::string host_version;
    ErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {R"({"id":1,"error":{"code":"quota_exceeded","message":"over quota"}})", "0.1.1", ErrorKind::Internal,
       "over quota (quota_exceeded)"},
      {R"({"id":1,"error":{"code":"quota_exceeded","message":"over quota","retryable":true}})", "0.1.1",
       ErrorKind::Busy, "over quota"},
      {R"({"id":1,"error":{}})", "0.1.1", ErrorKind::Internal, "internal (internal)"},
      {R"({"id":1,"error":{"code":"name_taken","message":"m","retryable":true}})", "0.1.1", ErrorKind::NameTaken, "m"},
      {R"({"id":1,"error":{"code":"base_mismatch","message":"m"}})", "0.1.1", ErrorKind::ReviewStale, "m"},
      {R"({"id":1,"error":{"code":"unsafe_filesystem","message":"m"}})", "0.1.1", ErrorKind::RecoveryRequired, "m"},
      {R"({"id":1,"error":{"code":"unsupported","message":"m"}})", "0.1.1", ErrorKind::Unsupported, "m"},
      {R"({"id":1,"error":{"code":"incompatible_state","message":"m"}})", "0.1.1", ErrorKind::IncompatibleState, "m"},
      {R"({"id":1,"error":{"code":"secure_storage","message":"m"}})", "0.1.1", ErrorKind::SignInRequired, "m"},
      {R"({"id":1,"error":{"code":"paused","message":"m","retryable":false}})", "0.1.1", ErrorKind::Busy, "m"},
      {R"({"id":1,"error":{"code":"Busy","message":"m"}})", "0.1.1", ErrorKind::Internal, "m (Busy)"},
      {R"({"id":1,"error":{"code":"unknown_method","message":"unknown method x"}})", "0.1.1", ErrorKind::InvalidInput,
       "unknown method x"},
      {R"({"id":1,"error":{"code":"unknown_method","message":"unknown method x"}})", "0.1.0", ErrorKind::InvalidInput,
       "unknown method x (the running zevaved host is version 0.1.0, this command is 0.1.1: restart the host with "
       "`zevaved service restart`, or quit the app, and try again)"},
      {R"({"id":2,"result":{}})", "0.1.1", ErrorKind::Internal, "the host replied out of order"},
      {R"({"id":"1","result":{}})", "0.1.1", ErrorKind::Internal, "the host replied out of order"},
      {R"([1])", "0.1.1", ErrorKind::Internal, "the host replied out of order"},
  };
  for (const auto& c : cases) {
    SetUp();
    client.host_version = c.host_version;
    reply(c.reply);
    auto result = host::call(client, "m", json::Value::object());
    ASSERT_FALSE(result) << c.reply;
    EXPECT_EQ(result.error().kind(), c.kind) << c.reply;
    EXPECT_EQ(result.error().message(), c.message) << c.reply;
  }
  // The host's own error object is kept for JSON output.
  EXPECT_FALSE(host::LAST_HOST_ERROR.get());
  SetUp();
  reply(R"({"id":1,"error":{"code":"busy","message":"b","retryable":true,"source":"host"}})");
  (void)host::call(client, "m", json::Value::object());
  EXPECT_EQ(json::write(*host::LAST_HOST_ERROR.get()), R"({"code":"busy","message":"b","retryable":true,"source":"host"})");
}

// A listing printed as JSON passes each page's items on as the host wrote
// them: the whole reply prints as the pages read value by value would, and
// a later page's error is still the listing's error.
TEST_F(HostClient, PagesWhoseListIsPassedOnPrintAsTheReadPages) {
  const auto pages = [this](std::uint64_t first_id) {
    reply(R"({"id":)" + std::to_string(first_id) +
          R"(,"result":{"libraryHome":"/h","next":"b","projects":["/p"],"skills":[{"id":"a","n":"\u00e9\n"},)"
          R"({"id":"a2","n":[1,{"x":null}]}],"warnings":["w"]}})");
    reply(R"({"id":)" + std::to_string(first_id + 1) +
          R"(,"result":{"libraryHome":"","next":"c","projects":[],"skills":[{"id":"b","n":-1.5}],"warnings":[]}})");
    reply(R"({"id":)" + std::to_string(first_id + 2) +
          R"(,"result":{"libraryHome":"","next":null,"projects":[],"skills":[{"id":"c","n":true}],"warnings":[]}})");
  };
  const std::vector<std::string_view> skills[] = {{"skills"}};
  pages(1);
  auto read = host::call_every_page(client, "library.list", json::Value::object(), skills);
  ASSERT_TRUE(read) << read.error().message();
  pages(4);
  auto passed = host::call_every_page_written(client, "library.list", json::Value::object(), "skills");
  ASSERT_TRUE(passed) << passed.error().message();
  EXPECT_EQ(json::write_canonical(*passed), json::write_canonical(*read));
  EXPECT_EQ(passed->find("next"), nullptr);

  // One page only, and a page that lists nothing.
  SetUp();
  reply(R"({"id":1,"result":{"libraryHome":"/h","next":null,"projects":[],"skills":[],"warnings":[]}})");
  auto empty = host::call_every_page_written(client, "library.list", json::Value::object(), "skills");
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::write_canonical(*empty), R"({"libraryHome":"/h","projects":[],"skills":[],"warnings":[]})");

  SetUp();
  reply(R"({"id":1,"result":{"libraryHome":"/h","next":"b","projects":[],"skills":[{"id":"a"}],"warnings":[]}})");
  reply(R"({"id":2,"error":{"code":"invalid_input","message":"unknown after"}})");
  auto failed = host::call_every_page_written(client, "library.list", json::Value::object(), "skills");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "unknown after");
}

// An engine error reaches the reply in its text form; the printed error names
// its category once, and a source the user named that cannot be found is the
// input's fault, not an internal error.
TEST_F(HostClient, EachErrorNamesOneCategoryThatFitsTheFault) {
  using zevaved_core::Error;
  using zevaved_host::service::RpcError;
  const auto engine = [](Error error) { return RpcError(std::move(error)).to_json(); };
  const auto host = [](std::string_view code, std::string_view message) {
    return RpcError(code, std::string(message)).to_json();
  };
  struct Case {
    std::string name;
    json::Value error;
    ErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"refused name", engine(Error::invalid_input("invalid skill name")), ErrorKind::InvalidInput,
       "invalid input: invalid skill name"},
      {"full disk", engine(Error(zevaved_platform::Error::io("write", "/s/SKILL.md", ENOSPC))), ErrorKind::Internal,
       "internal error: write /s/SKILL.md: No space left on device (os error 28)"},
      {"full database", engine(zevaved_core::database_error("database or disk is full")), ErrorKind::Internal,
       "internal error: state database: database or disk is full"},
      {"busy engine", engine(Error::busy("another zevaved process owns /s")), ErrorKind::Busy,
       "busy: another zevaved process owns /s"},
      {"local file failure", host("local_failure", "No space left on device (os error 28)"), ErrorKind::Internal,
       "internal error: No space left on device (os error 28) (local_failure)"},
      {"private repository without a token",
       host("not_found", "Repository or path not found. Private repositories need a token with Contents: read access."),
       ErrorKind::InvalidInput,
       "invalid input: Repository or path not found. Private repositories need a token with Contents: read access."},
      // Only the kind's own text is taken off, never another one.
      {"other kind's text", host("invalid_input", "busy: not a kind of this error"), ErrorKind::InvalidInput,
       "invalid input: busy: not a kind of this error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    json::Value reply = json::Value::object();
    reply.add("id", 1).add("error", c.error);
    ASSERT_TRUE(zevaved_host::write_frame(peer.get(), reply));
    auto result = host::call(client, "m", json::Value::object());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_EQ(result.error().text(), c.text);
  }
}

TEST_F(HostClient, RequestsAreNumberedAndSentCompact) {
  reply(R"({"id":1})");
  reply(R"({"id":2,"result":[1,2]})");
  json::Value params = json::Value::object();
  params.add("z", 1).add("a", "b");
  EXPECT_TRUE(host::call(client, "first", params)->is_null());
  EXPECT_EQ(json::write(*host::call(client, "second", json::Value())), "[1,2]");
  EXPECT_EQ(json::write(*zevaved_host::read_frame(peer.get())), R"({"id":1,"method":"first","params":{"a":"b","z":1}})");
  EXPECT_EQ(json::write(*zevaved_host::read_frame(peer.get())), R"({"id":2,"method":"second","params":null})");
}

TEST_F(HostClient, ConnectionFailuresAreBusy) {
  peer.reset();
  auto result = host::call(client, "m", json::Value::object());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Busy);
  EXPECT_TRUE(result.error().message().starts_with("host connection: ")) << result.error().message();

  SetUp();
  json::Value huge = json::Value(std::string(1048576, 'x'));
  result = host::call(client, "m", huge);
  EXPECT_EQ(result.error().message(), "host connection: frame too large");
}

TEST_F(HostClient, VaultUnlockIsWrittenByHand) {
  reply(R"({"id":1,"result":{"unlocked":true}})");
  auto result = host::unlock_vault(client, "p\"w\xc3\xa9", true);
  ASSERT_TRUE(result);
  auto sent = zevaved_host::read_frame(peer.get());
  EXPECT_EQ(json::write(*sent), "{\"id\":1,\"method\":\"vault.unlock\",\"params\":{\"create\":true,\"passphrase\":\"p\\\"w\xc3\xa9\"}}");
}

// --- Passphrases, device names, collections ------------------------------------

Fd pipe_with(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  return Fd(fds[0]);
}

TEST(Passphrase, FromADescriptor) {
  struct Case {
    std::string bytes;
    std::optional<std::string> passphrase;
    std::string error;
  };
  const Case cases[] = {
      {"secret\r\n\n", "secret", ""},
      {"with space \n", "with space ", ""},
      {"\r\n", "", ""},
      {std::string(5000, 'a'), std::string(4096, 'a'), ""},
      {"\xff\xfe", std::nullopt, "the passphrase is not UTF-8"},
      // Byte 4096 ends inside a two-byte character.
      {std::string(4095, 'a') + "\xc3\xa9", std::nullopt, "the passphrase is not UTF-8"},
  };
  for (const auto& c : cases) {
    Fd fd = pipe_with(c.bytes.substr(0, 4096 * 2));
    const int n = fd.release();
    auto read = everyday::read_passphrase(n, false);
    EXPECT_EQ(::fcntl(n, F_GETFD), -1) << "the descriptor is closed";
    if (c.passphrase) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(read->bytes(), *c.passphrase);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message(), c.error);
    }
  }
}

TEST(Passphrase, UnusableDescriptorsAreRefused) {
  for (int n : {0, 1, 2, -5}) {
    auto read = everyday::read_passphrase(n, false);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "--passphrase-fd must name a descriptor other than 0-2");
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto read = everyday::read_passphrase(fds[1], false);  // the write end
  EXPECT_EQ(read.error().message(), "descriptor " + std::to_string(fds[1]) + " is not open for reading");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(DeviceName, NamesThisComputer) {
  const char* saved = std::getenv("HOSTNAME");
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("HOSTNAME", "build-7", 1);
  EXPECT_EQ(everyday::default_device_name(), "zevaved CLI on build-7 (Linux)");
  ::setenv("HOSTNAME", std::string(200, 'h').c_str(), 1);
  const std::string cut = everyday::default_device_name();
  EXPECT_EQ(cut, "zevaved CLI on " + std::string(85, 'h'));
  ::setenv("HOSTNAME", "", 1);
  EXPECT_EQ(everyday::default_device_name(), "zevaved CLI on this computer (Linux)");
  if (old) ::setenv("HOSTNAME", old->c_str(), 1);
  else ::unsetenv("HOSTNAME");
}

TEST(FindCollection, MatchesTheKeysCollectionId) {
  const json::Value collections = *json::parse(
      R"([5,{"key":"x"},{"key":{"collectionId":"b"},"n":1},{"key":{"collectionId":"a"},"n":2},{"key":{},"n":3}])");
  EXPECT_EQ(json::write(*everyday::find_collection(&collections, *json::parse(R"({"collectionId":"a"})"))),
            R"({"key":{"collectionId":"a"},"n":2})");
  // Two missing ids match.
  EXPECT_EQ(json::write(*everyday::find_collection(&collections, *json::parse("{}"))), R"({"key":{},"n":3})");
  EXPECT_FALSE(everyday::find_collection(&collections, *json::parse(R"({"collectionId":"z"})")));
  EXPECT_FALSE(everyday::find_collection(nullptr, *json::parse(R"({"collectionId":"a"})")));
}

}  // namespace
}  // namespace zevaved_cli

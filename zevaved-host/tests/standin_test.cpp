#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zevaved_host/api_client.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/cloud_standin.h"

using zevaved_testsupport::CloudStandIn;

namespace {

// One raw HTTP/1.1 exchange with Connection: close; the whole answer as text.
std::string raw_exchange(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  (void)::write(fd, request.data(), request.size());
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

std::string request(std::string method, std::string path, std::string extra_headers = {}, std::string body = {}) {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra_headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

TEST(CloudStandIn, RefusesARequestWithoutTheProtocolHeader) {
  auto standin = CloudStandIn::start();
  ASSERT_TRUE(standin);
  const std::string answer = raw_exchange((*standin)->port(), request("GET", "/api/native/v1/configuration"));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
  EXPECT_NE(answer.find(R"({"error":{"code":"invalid_request","message":)"), std::string::npos) << answer;
  ASSERT_EQ((*standin)->requests().size(), 1u);
}

TEST(CloudStandIn, ControlEndpointsSetTheDocumentFaultsAndReadTheLog) {
  auto started = CloudStandIn::start();
  ASSERT_TRUE(started);
  auto& standin = **started;
  const std::string protocol = "X-Zevaved-Protocol: 1\r\n";
  EXPECT_TRUE(raw_exchange(standin.port(), request("PUT", "/_standin/configuration", "", R"({"apiVersion":1})"))
                  .starts_with("HTTP/1.1 204"));
  EXPECT_TRUE(raw_exchange(standin.port(),
                           request("POST", "/_standin/faults", "",
                                   R"({"method":"GET","path":"/api/native/v1/configuration","count":1,)"
                                   R"("kind":"answer","status":503,"contentType":"text/plain","body":"down"})"))
                  .starts_with("HTTP/1.1 204"));
  EXPECT_TRUE(raw_exchange(standin.port(), request("GET", "/api/native/v1/configuration", protocol))
                  .starts_with("HTTP/1.1 503"));
  const std::string second = raw_exchange(standin.port(), request("GET", "/api/native/v1/configuration", protocol));
  EXPECT_TRUE(second.ends_with(R"({"apiVersion":1})")) << second;
  const std::string log = raw_exchange(standin.port(), request("GET", "/_standin/requests"));
  EXPECT_NE(log.find(R"("path":"/api/native/v1/configuration")"), std::string::npos) << log;
  EXPECT_EQ(log.find("/_standin/"), std::string::npos) << log;
  EXPECT_EQ(standin.requests().size(), 2u);
  EXPECT_TRUE(raw_exchange(standin.port(), request("DELETE", "/_standin/requests")).starts_with("HTTP/1.1 204"));
  EXPECT_TRUE(standin.requests().empty());
}

TEST(CloudStandIn, ProgramPrintsItsOriginServesAndStopsOnSigterm) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(ZEVAVED_CLOUD_STANDIN, ZEVAVED_CLOUD_STANDIN, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  ASSERT_TRUE(line.starts_with("http://127.0.0.1:")) << line;

  auto client = zevaved_host::http::ApiClient::create(line, true);
  ASSERT_TRUE(client) << client.error();
  const auto r = client->send({"GET", "/configuration", {}, std::nullopt, std::nullopt}, std::nullopt);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);

  ::kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(CloudStandIn, RefreshTokensAreOneUseAndAReuseEndsTheSession) {
  auto started = CloudStandIn::start();
  ASSERT_TRUE(started) << started.error();
  auto& standin = **started;
  auto client = zevaved_host::http::ApiClient::create(standin.origin(), true);
  ASSERT_TRUE(client) << client.error();
  const auto minted = standin.mint({"account:read"});
  const zevaved_host::http::HttpRequest account{"GET", "/account", {}, std::nullopt, std::nullopt};
  auto refresh = [&](const std::string& token) {
    zevaved_host::http::HttpRequest r{"POST", "/auth/refresh", {}, std::nullopt, std::nullopt};
    r.body = R"({"clientId":"c","refreshToken":")" + token + "\"}";
    auto reply = client->send(r, std::nullopt);
    return reply ? std::to_string(reply->status) + " " + reply->body : reply.error().text();
  };
  auto status_of = [&](const std::string& bearer) {
    auto reply = client->send(account, bearer);
    return reply ? reply->status : 0;
  };
  EXPECT_EQ(status_of(minted.access_token), 200);
  const std::string first = refresh(minted.refresh_token);
  EXPECT_TRUE(first.starts_with("200 {\"accountId\":\"" + minted.account_id)) << first;
  EXPECT_FALSE(standin.session_ended(minted.device_id));
  const std::string again = refresh(minted.refresh_token);
  EXPECT_TRUE(again.starts_with("400 ")) << again;
  EXPECT_NE(again.find("\"code\":\"refresh_reused\""), std::string::npos) << again;
  EXPECT_TRUE(standin.session_ended(minted.device_id));
  EXPECT_EQ(status_of(minted.access_token), 401);

  const auto other = standin.mint({"account:read"});
  standin.expire_access_token(other.access_token);
  EXPECT_EQ(status_of(other.access_token), 401);
  EXPECT_FALSE(standin.session_ended(other.device_id));
}

TEST(CloudStandIn, KeyedWritesKeepTheirReceiptAndReplayTheirReply) {
  auto started = CloudStandIn::start();
  ASSERT_TRUE(started) << started.error();
  auto& standin = **started;
  auto client = zevaved_host::http::ApiClient::create(standin.origin(), true);
  ASSERT_TRUE(client) << client.error();
  const auto revoked = standin.mint({"account:read"});
  const auto reader = standin.mint({"account:read"});
  const std::string key = "0f8e2b8c-3b1a-4c2d-9e3f-a1b2c3d4e5f6";
  const std::string path = "/devices/" + revoked.device_id + "/revoke";
  zevaved_host::http::HttpRequest revoke{"POST", path, {}, std::string("{}"), key};
  auto get = [&](const std::string& p) {
    auto reply = client->send({"GET", p, {}, std::nullopt, std::nullopt}, reader.access_token);
    return reply ? std::to_string(reply->status) + " " + reply->body : reply.error().text();
  };

  auto first = client->send(revoke, revoked.access_token);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->status, 200);
  // The session is over, yet the same key gets the same answer.
  auto again = client->send(revoke, revoked.access_token);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(again->body, first->body);
  revoke.idempotency_key = "1f8e2b8c-3b1a-4c2d-9e3f-a1b2c3d4e5f6";
  EXPECT_EQ(client->send(revoke, revoked.access_token)->status, 401);

  const std::string receipt = get("/operations/" + key);
  EXPECT_TRUE(receipt.starts_with("200 {\"operationId\":\"" + key + "\",\"method\":\"POST\",\"path\":\"/api/native/v1" +
                                  path + "\",\"status\":200,\"completedAt\":\""))
      << receipt;
  EXPECT_TRUE(receipt.ends_with("\"responseAvailable\":true}")) << receipt;
  EXPECT_TRUE(standin.set_response_available(key, false));
  EXPECT_TRUE(get("/operations/" + key).ends_with("\"responseAvailable\":false}"));
  EXPECT_FALSE(standin.set_response_available("2f8e2b8c-3b1a-4c2d-9e3f-a1b2c3d4e5f6", false));
  // A write refused for its token leaves no receipt.
  EXPECT_TRUE(get("/operations/1f8e2b8c-3b1a-4c2d-9e3f-a1b2c3d4e5f6").starts_with("404 "));
  EXPECT_TRUE(get("/operations/2f8e2b8c-3b1a-4c2d-9e3f-a1b2c3d4e5f6").starts_with("404 {\"error\":{\"code\":\"not_found\""));

  // Seeded cloud skills, behind a live token.
  const std::string skill = "aaaaaaaa-1111-4111-8111-111111111111";
  EXPECT_TRUE(get("/skills/" + skill).starts_with("404 {\"error\":{\"code\":\"not_found\""));
  standin.put_cloud_skill(skill, CloudStandIn::cloud_skill_json(skill, reader.account_id, skill));
  EXPECT_EQ(get("/skills/" + skill), "200 " + CloudStandIn::cloud_skill_json(skill, reader.account_id, skill));
  standin.expire_access_token(reader.access_token);
  EXPECT_TRUE(get("/skills/" + skill).starts_with("401 "));
}

TEST(CloudStandIn, ErrorEnvelopesCarryEveryMember) {
  EXPECT_EQ(CloudStandIn::error_envelope("rate_limited", "slow down", true, 30, R"({"a":2,"b":1})"),
            R"({"error":{"code":"rate_limited","message":"slow down","requestId":"standin-request","retryable":true,)"
            R"("retryAfterSeconds":30,"details":{"a":2,"b":1}}})");
  const auto mismatch = CloudStandIn::conflict(CloudStandIn::Conflict::BaseMismatch);
  EXPECT_EQ(mismatch.status, 409);
  EXPECT_NE(mismatch.body.find(R"("details":{"candidateRevisionId":null,"conflictId":null})"), std::string::npos);
  const auto deleted = CloudStandIn::conflict(CloudStandIn::Conflict::SkillDeleted, "r", "c");
  EXPECT_NE(deleted.body.find(R"("code":"skill_deleted")"), std::string::npos);
  EXPECT_NE(deleted.body.find(R"("details":{"candidateRevisionId":"r","conflictId":"c"})"), std::string::npos);
}

TEST(CloudStandIn, GroupControlsPutAGroupAndRefuseGroupCalls) {
  auto started = CloudStandIn::start();
  ASSERT_TRUE(started);
  auto& standin = **started;
  const std::string group = "a0a0a0a0-0000-4000-8000-000000000001";
  const std::string signed_in = "X-Zevaved-Protocol: 1\r\nAuthorization: Bearer " +
                                standin.mint({"account:read"}).access_token + "\r\n";
  auto get = [&](const std::string& path) {
    return raw_exchange(standin.port(), request("GET", "/api/native/v1" + path, signed_in));
  };
  auto control = [&](const std::string& path, const std::string& body) {
    return raw_exchange(standin.port(), request("PUT", "/_standin/" + path, "", body));
  };
  EXPECT_TRUE(control("groups/" + group, R"({"visibility":"public"})").starts_with("HTTP/1.1 400"));
  EXPECT_TRUE(control("groups/" + group, R"({"name":"Team","visibility":"public"})").starts_with("HTTP/1.1 204"));
  const std::string detail = get("/groups/" + group);
  EXPECT_TRUE(detail.starts_with("HTTP/1.1 200")) << detail;
  EXPECT_NE(detail.find(R"("name":"Team","description":"The Team group","visibility":"public")"), std::string::npos)
      << detail;

  EXPECT_TRUE(control("groups-refused", "true").starts_with("HTTP/1.1 204"));
  for (const std::string& path :
       std::vector<std::string>{"/groups", "/groups/" + group, "/account/memberships", "/account/subscriptions"}) {
    const std::string refused = get(path);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 403")) << path;
    EXPECT_NE(refused.find(R"("code":"forbidden")"), std::string::npos) << refused;
    EXPECT_NE(refused.find(R"("retryable":false)"), std::string::npos) << refused;
  }
  EXPECT_TRUE(get("/account").starts_with("HTTP/1.1 200"));
  EXPECT_TRUE(control("groups-refused", "false").starts_with("HTTP/1.1 204"));
  EXPECT_TRUE(get("/groups").starts_with("HTTP/1.1 200"));
}

TEST(CloudStandIn, TheDirectoryServesTheAccountsMembershipsPublicGroupsAndCollections) {
  auto started = CloudStandIn::start();
  ASSERT_TRUE(started);
  auto& standin = **started;
  const std::string joined = "a0a0a0a0-0000-4000-8000-000000000001";
  const std::string open = "b0b0b0b0-0000-4000-8000-000000000002";
  const std::string listed = "c0c0c0c0-0000-4000-8000-000000000003";
  const std::string collection = "d0d0d0d0-0000-4000-8000-000000000004";
  const auto minted = standin.mint({"account:read"});
  const std::string signed_in = "X-Zevaved-Protocol: 1\r\nAuthorization: Bearer " + minted.access_token + "\r\n";
  auto get = [&](const std::string& path) {
    return raw_exchange(standin.port(), request("GET", "/api/native/v1" + path, signed_in));
  };
  standin.put_group(joined, "Team");
  standin.set_member_role(joined, "publisher");
  standin.put_public_group(open, "Everyone");
  ASSERT_TRUE(raw_exchange(standin.port(), request("PUT", "/_standin/groups/" + listed, "",
                                                   R"({"name":"Open","visibility":"public","joined":false})"))
                  .starts_with("HTTP/1.1 204"));
  standin.put_collection(joined, collection, "Writing");
  standin.set_collection_description(joined, collection, "Notes for all");

  const std::string membership = "{\"groupId\":\"" + joined + "\",\"accountId\":\"" + minted.account_id +
                                 "\",\"role\":\"publisher\",\"version\":2,\"joinedAt\":\"2026-11-01T00:00:00Z\"}";
  struct Case {
    std::string path;
    std::vector<std::string> held;
    std::vector<std::string> left_out;
  };
  const Case cases[] = {
      // Only the groups the account joined, with its own role and account.
      {"/account/memberships", {"\"items\":[" + membership + "]"}, {open, listed}},
      {"/sync/snapshot", {"\"memberships\":[" + membership + "]"}, {open}},
      // Public groups only, each as its whole record.
      {"/groups",
       {"{\"groupId\":\"" + open + "\",\"version\":1,\"name\":\"Everyone\",\"description\":\"The Everyone group\","
        "\"visibility\":\"public\",\"ownerAttribution\":{\"displayName\":\"Owner\",\"profileUrl\":null},"
        "\"createdAt\":\"2026-11-01T00:00:00Z\"}",
        "\"groupId\":\"" + listed + "\""},
       {joined}},
      {"/groups/" + joined + "/collections",
       {"\"version\":1,\"name\":\"Writing\",\"description\":\"Notes for all\",\"currentReleaseId\":null"},
       {}},
  };
  for (const Case& c : cases) {
    const std::string reply = get(c.path);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << c.path << reply;
    for (const auto& text : c.held) EXPECT_NE(reply.find(text), std::string::npos) << c.path << reply;
    for (const auto& text : c.left_out) EXPECT_EQ(reply.find(text), std::string::npos) << c.path << reply;
  }
}

#include <gtest/gtest.h>

#include <string>

#include "zevaved_core/sync/net.h"

using zevaved_core::sync::net::HttpRequest;

namespace {

constexpr const char* kKey = "0f8e2b8c-3b1a-4c2d-9e3f-a1b2c3d4e5f6";

HttpRequest request(std::string method, std::string path, std::optional<std::string> key = std::nullopt,
                    std::optional<std::size_t> body_size = std::nullopt) {
  HttpRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.idempotency_key = std::move(key);
  if (body_size) r.body = std::string(*body_size, 'x');
  return r;
}

}  // namespace

TEST(HttpRequestRules, AcceptsAndRefusesByPathMethodKeyAndBody) {
  struct Case { const char* what; HttpRequest request; bool ok; };
  const Case cases[] = {
      {"root path", request("GET", "/"), true},
      {"letters digits hyphens slashes", request("GET", "/Skills/abc-123/Revisions/"), true},
      {"empty path", request("GET", ""), false},
      {"no leading slash", request("GET", "skills"), false},
      {"single dot", request("GET", "/files/SKILL.md"), false},
      {"dot dot", request("GET", "/skills/../x"), false},
      {"underscore", request("GET", "/a_b"), false},
      {"tilde", request("GET", "/a~b"), false},
      {"percent", request("GET", "/a%2Fb"), false},
      {"query in path", request("GET", "/a?b=1"), false},
      {"fragment", request("GET", "/a#b"), false},
      {"space", request("GET", "/a b"), false},
      {"non-ASCII", request("GET", "/caf\xc3\xa9"), false},
      {"bad path refused whatever the method", request("POST", "/a.b", kKey), false},
      {"GET without key", request("GET", "/skills/x/revisions"), true},
      {"GET with key", request("GET", "/skills/x/revisions", kKey), false},
      {"DELETE", request("DELETE", "/skills"), false},
      {"lower-case get", request("get", "/skills"), false},
      {"mixed-case Put", request("Put", "/skills", kKey), false},
      {"POST to /auth/refresh without key", request("POST", "/auth/refresh"), true},
      {"POST to /auth/ without key", request("POST", "/auth/"), true},
      {"POST to /auth without key", request("POST", "/auth"), false},
      {"POST to /authority without key", request("POST", "/authority"), false},
      {"POST under /sync without key", request("POST", "/sync/devices/ack"), false},
      {"PUT with canonical key", request("PUT", "/uploads/x", kKey), true},
      {"PATCH with key", request("PATCH", "/skills/x", kKey), true},
      {"key in upper case", request("POST", "/skills", "0F8E2B8C-3B1A-4C2D-9E3F-A1B2C3D4E5F6"), false},
      {"key version 0", request("POST", "/skills", "0f8e2b8c-3b1a-0c2d-9e3f-a1b2c3d4e5f6"), false},
      {"key version 6", request("POST", "/skills", "0f8e2b8c-3b1a-6c2d-9e3f-a1b2c3d4e5f6"), false},
      {"key variant c", request("POST", "/skills", "0f8e2b8c-3b1a-4c2d-ce3f-a1b2c3d4e5f6"), false},
      {"PUT body at its limit", request("PUT", "/u", kKey, 5'600'000), true},
      {"PUT body one over", request("PUT", "/u", kKey, 5'600'001), false},
      {"POST body at its limit", request("POST", "/u", kKey, 131072), true},
      {"POST body one over", request("POST", "/u", kKey, 131073), false},
      {"PATCH body at its limit", request("PATCH", "/u", kKey, 131072), true},
      {"PATCH body one over", request("PATCH", "/u", kKey, 131073), false},
      {"GET body one over", request("GET", "/u", std::nullopt, 131073), false},
      {"empty body", request("POST", "/u", kKey, 0), true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.request.validate().has_value(), c.ok) << c.what;
}

TEST(HttpRequestRules, EveryRefusalNamesMethodAndPath) {
  const auto refused = request("Put", "/skills/x", kKey).validate();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "protocol_violation");
  EXPECT_EQ(refused.error().message(), "refusing to send Put /skills/x");
  EXPECT_EQ(refused.error().text(), "the service response could not be verified: refusing to send Put /skills/x");
  const auto too_big = request("POST", "/u", kKey, 131073).validate();
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message(), "refusing to send POST /u");
}

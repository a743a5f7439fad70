#include <gtest/gtest.h>

#include <string>

#include "zevaved_core/sync/strict_json.h"

namespace wire = zevaved_core::sync::wire;

namespace {

std::string nested_arrays(int count, std::string_view inner) {
  return std::string(count, '[') + std::string(inner) + std::string(count, ']');
}

// The message of a refusal, or "ok".
std::string gate(std::string_view body) {
  auto r = wire::check_strict(body);
  if (r) return "ok";
  EXPECT_EQ(r.error().code(), "protocol_violation");
  return r.error().message();
}

}  // namespace

TEST(StrictJson, AcceptsAndRefusesByTheGrammar) {
  struct Case { std::string body; std::string expect; };
  const Case cases[] = {
      {"", "malformed JSON: missing value"},
      {" \t\r\n", "malformed JSON: missing value"},
      {"42", "ok"},
      {"null", "ok"},
      {" {\"a\" : [1, -5, 0, true, false, null, \"x\"] } \n", "ok"},
      {"123456789012345678901234567890", "ok"},
      {"00", "malformed JSON: unsupported literal"},
      {"-0", "malformed JSON: unsupported literal"},
      {"0.0", "malformed JSON: unsupported literal"},
      {"1e2", "malformed JSON: unsupported literal"},
      {"1.5", "malformed JSON: unsupported literal"},
      {"+1", "malformed JSON: unsupported literal"},
      {"-", "malformed JSON: unsupported literal"},
      {"True", "malformed JSON: unsupported literal"},
      {"nul", "malformed JSON: unsupported literal"},
      {"truex", "malformed JSON: unsupported literal"},
      {"[12ab]", "malformed JSON: unsupported literal"},
      {"NaN", "malformed JSON: unsupported literal"},
      {"\xEF\xBB\xBF{}", "malformed JSON: unsupported literal"},
      {"[1,]", "malformed JSON: unsupported literal"},
      {"{\"a\":1,}", "malformed JSON: unexpected token"},
      {"{\"a\" 1}", "malformed JSON: unexpected token"},
      {"{1:2}", "malformed JSON: unexpected token"},
      {"{\"a\":1", "malformed JSON: unexpected token"},
      {"[1", "malformed JSON: unexpected token"},
      {"[1 2]", "malformed JSON: unexpected token"},
      {"[\"a\" \"b\"]", "malformed JSON: unexpected token"},
      {"{\"a\":", "malformed JSON: missing value"},
      {"[", "malformed JSON: missing value"},
      {"\"abc", "malformed JSON: unterminated string"},
      {"\"abc\\\"", "malformed JSON: unterminated string"},
      {"\"a\\x\"", "malformed JSON: string"},
      {"\"a\\u12\"", "malformed JSON: string"},
      {"\"\\ud800\"", "malformed JSON: string"},
      {"\"\\udc00\"", "malformed JSON: string"},
      {"\"\\ud83d\\ude00\"", "ok"},
      {"\"tab\there\"", "malformed JSON: string"},
      {"{\"a\":1,\"a\":2}", "malformed JSON: duplicate key"},
      {"{\"a\":1,\"\\u0061\":2}", "malformed JSON: duplicate key"},
      {"{\"\":1,\"\":2}", "malformed JSON: duplicate key"},
      {"{\"\":1}", "ok"},
      {"{\"a\":{\"a\":1},\"b\":{\"a\":2}}", "ok"},
      {"{} ", "ok"},
      {"{} {}", "trailing data after JSON"},
      {"1 x", "trailing data after JSON"},
      {"\xC3\x28", "response is not bounded UTF-8"},
      {"\"\xED\xA0\x80\"", "response is not bounded UTF-8"},
      {"\"\xC0\xAF\"", "response is not bounded UTF-8"},
      // Depth: the top-level value lies inside nothing, so 33 nested arrays
      // put an empty innermost array at depth 32.
      {nested_arrays(33, ""), "ok"},
      {nested_arrays(33, "1"), "malformed JSON: nesting too deep"},
      {nested_arrays(34, ""), "malformed JSON: nesting too deep"},
      {std::string(33, '['), "malformed JSON: nesting too deep"},
  };
  for (const auto& c : cases) EXPECT_EQ(gate(c.body), c.expect) << c.body;
}

TEST(StrictJson, SizeBoundIsSixMebibytes) {
  // A string value that fills the body exactly, then one byte more.
  std::string body = "\"" + std::string(wire::kMaxReplyBytes - 2, 'a') + "\"";
  ASSERT_EQ(body.size(), wire::kMaxReplyBytes);
  EXPECT_EQ(gate(body), "ok");
  body.push_back(' ');
  EXPECT_EQ(gate(body), "response is not bounded UTF-8");
}

TEST(StrictJson, ProtocolErrorShowsTheVerificationPrefix) {
  auto r = wire::check_strict("{\"error\":1,\"error\":2}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the service response could not be verified: malformed JSON: duplicate key");
}

TEST(StrictJson, AppDialectJoinsEquivalentKeysAndPassesOnTheReadersStringError) {
  using Kind = wire::StrictRefusal::Kind;
  struct Case {
    std::string body;
    std::string host;  // the host's gate, unchanged
    std::string app;   // "ok", "protocol: <message>" or "string: <message>"
  };
  const std::string nfc = "{\"caf\xC3\xA9\":1,";
  const Case cases[] = {
      {nfc + "\"cafe\xCC\x81\":2}", "ok", "protocol: malformed JSON: duplicate key"},
      {nfc + "\"caf\\u00e9\":2}", "malformed JSON: duplicate key", "protocol: malformed JSON: duplicate key"},
      {nfc + "\"cafe\":2}", "ok", "ok"},
      {"\"a\\q\"", "malformed JSON: string", "string: invalid escape"},
      {"\"\\ud800\"", "malformed JSON: string", "string: unexpected end of hex escape"},
      {"{\"\\u12\":1}", "malformed JSON: string", "string: EOF while parsing a string"},
      {"\"tab\there\"", "malformed JSON: string",
       "string: control character (\\u0000-\\u001F) found while parsing a string"},
      {"\"\\ud83d\\ude00\"", "ok", "ok"},
      {"\"abc\\\"", "malformed JSON: unterminated string", "protocol: malformed JSON: unterminated string"},
      {"1 x", "trailing data after JSON", "protocol: trailing data after JSON"},
      {"\"\xC3\x28\"", "response is not bounded UTF-8", "protocol: response is not bounded UTF-8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gate(c.body), c.host) << c.body;
    auto r = wire::check_strict(c.body, wire::StrictDialect::App);
    const std::string app =
        r ? "ok" : (r.error().kind == Kind::String ? "string: " : "protocol: ") + r.error().message;
    EXPECT_EQ(app, c.app) << c.body;
  }
}

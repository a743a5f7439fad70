// RpcError: JSON form, data helpers and rewrites.
#include "zevaved_host/rpc_error.h"

#include <gtest/gtest.h>

#include <expected>

namespace zevaved_host::service {
namespace {

namespace json = zevaved_contracts::json;

std::string text_of(const RpcError& e) { return json::write(e.to_json()); }

TEST(RpcErrorJson, HasDataOnlyWhenSet) {
  RpcError plain(code::NAME_TAKEN, "name taken: x");
  EXPECT_EQ(text_of(plain), R"({"code":"name_taken","message":"name taken: x","retryable":false,"source":"host"})");

  RpcError busy(code::BUSY, "busy: later");
  busy.retryable = true;
  busy.source = SOURCE_SERVICE;
  busy.data = json::parse(R"({"z":1,"a":2})").value();
  EXPECT_EQ(text_of(busy),
            R"({"code":"busy","data":{"a":2,"z":1},"message":"busy: later","retryable":true,"source":"service"})");
}

TEST(RpcErrorData, HelpersKeepOtherMembersOfAnObject) {
  auto kinded = RpcError::with_source_kind(RpcError(code::NOT_FOUND, "m"), json::Value("folder"));
  auto both = RpcError::with_reason(kinded, "managed");
  EXPECT_EQ(json::write(json::canonical(*both.data)), R"({"reason":"managed","sourceKind":"folder"})");
  EXPECT_EQ(both.code, "not_found");
  EXPECT_EQ(both.message, "m");

  RpcError odd(code::INVALID_INPUT, "m");
  odd.data = json::Value("not an object");
  EXPECT_EQ(json::write(*RpcError::with_reason(odd, "link").data), R"({"reason":"link"})");
  // Setting a member again replaces it.
  EXPECT_EQ(json::write(*RpcError::with_reason(RpcError::with_reason(odd, "a"), "b").data), R"({"reason":"b"})");
}

TEST(RpcErrorFromEngine, CodeFollowsTheKindAndTheMessageKeepsTheText) {
  using zevaved_core::Error;
  struct Case {
    Error error;
    std::string json;
  } cases[] = {
      {Error::invalid_input("bad"),
       R"({"code":"invalid_input","message":"invalid input: bad","retryable":false,"source":"host"})"},
      {Error::invalid_input("git", zevaved_core::Reason::GitCheckout),
       R"({"code":"invalid_input","data":{"reason":"git_checkout"},"message":"invalid input: git",)"
       R"("retryable":false,"source":"host"})"},
      {Error::review_stale("r"), R"({"code":"review_stale","message":"review is stale: r","retryable":false,"source":"host"})"},
      {Error::name_taken("n"), R"({"code":"name_taken","message":"name taken: n","retryable":false,"source":"host"})"},
      {Error::recovery_required("j"),
       R"({"code":"recovery_required","message":"recovery required: j","retryable":false,"source":"host"})"},
      {Error::busy("D"), R"({"code":"busy","message":"busy: D","retryable":true,"source":"host"})"},
      {Error::unsupported("u"), R"({"code":"unsupported","message":"unsupported: u","retryable":false,"source":"host"})"},
      {Error::incompatible_state("s"),
       R"({"code":"incompatible_state","message":"incompatible state: s","retryable":false,"source":"host"})"},
      {Error::sign_in_required("a"),
       R"({"code":"sign_in_required","message":"sign-in required: a","retryable":false,"source":"host"})"},
      {Error::internal("state database: x"),
       R"({"code":"internal","message":"internal error: state database: x","retryable":false,"source":"host"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(RpcError(c.error)), c.json);

  // Handlers propagate engine errors as they are.
  auto handler = []() -> std::expected<int, RpcError> { return std::unexpected(Error::busy("held")); };
  EXPECT_EQ(handler().error().code, "busy");
}

// A sync error keeps its code and text; busy, unavailable and transport
// failures (and a local busy) may be retried; a service refusal keeps the
// service's own flag, comes from the service and carries its details when
// they are a non-empty object.
TEST(RpcErrorFromSync, RetryableSourceAndDetailsFollowTheError) {
  using zevaved_core::sync::SyncError;
  const auto remote = [](bool retryable, std::string_view details) {
    zevaved_core::sync::wire::RemoteError e;
    e.code = "rate_limited";
    e.message = "slow down";
    e.requestId = "r1";
    e.retryable = retryable;
    e.details = json::parse(details).value();
    return SyncError::remote(std::move(e));
  };
  struct Case {
    const char* name;
    SyncError error;
    bool retryable;
    std::string_view source;
    std::optional<std::string> data;
  };
  const Case cases[] = {
      {"busy", SyncError::busy(), true, SOURCE_HOST, std::nullopt},
      {"unavailable", SyncError::unavailable("gone"), true, SOURCE_HOST, std::nullopt},
      {"transport", SyncError::transport("refused"), true, SOURCE_HOST, std::nullopt},
      {"protocol", SyncError::protocol("odd"), false, SOURCE_HOST, std::nullopt},
      {"paused", SyncError::paused(), false, SOURCE_HOST, std::nullopt},
      {"local busy", SyncError(zevaved_core::Error::busy("b")), true, SOURCE_HOST, std::nullopt},
      {"local other", SyncError(zevaved_core::Error::invalid_input("x")), false, SOURCE_HOST, std::nullopt},
      {"service, may retry, details", remote(true, R"({"z":1,"a":[2]})"), true, SOURCE_SERVICE,
       R"({"details":{"a":[2],"z":1}})"},
      {"service, final, empty details", remote(false, "{}"), false, SOURCE_SERVICE, std::nullopt},
      {"service, null details", remote(true, "null"), true, SOURCE_SERVICE, std::nullopt},
      {"service, details not an object", remote(false, "[1]"), false, SOURCE_SERVICE, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RpcError converted(c.error);
    EXPECT_EQ(converted.code, c.error.code());
    EXPECT_EQ(converted.message, c.error.text());
    EXPECT_EQ(converted.retryable, c.retryable);
    EXPECT_EQ(converted.source, c.source);
    EXPECT_EQ(converted.data ? std::optional(json::write(json::canonical(*converted.data))) : std::nullopt, c.data);
  }
}

TEST(RpcErrorRewrites, ApplyOnlyToTheirCode) {
  RpcError unauthorized(code::UNAUTHORIZED, "401 from GitHub");
  unauthorized.data = json::Value::object();
  EXPECT_EQ(text_of(github_token_check(unauthorized)),
            R"({"code":"unauthorized","message":"GitHub rejected this token.","retryable":false,"source":"host"})");

  RpcError untracked(code::UNTRACKED, "no source recorded");
  untracked.data = json::parse(R"({"sourceKind":"github"})").value();
  untracked.retryable = true;
  EXPECT_EQ(text_of(untracked_source(untracked)),
            R"({"code":"invalid_input","data":{"reason":"no_source"},"message":"no source recorded",)"
            R"("retryable":false,"source":"host"})");

  EXPECT_EQ(json::write(*github_source_not_found(RpcError(code::NOT_FOUND, "gone")).data),
            R"({"sourceKind":"github"})");

  RpcError other(code::BUSY, "busy: x");
  EXPECT_EQ(github_token_check(other), other);
  EXPECT_EQ(untracked_source(other), other);
  EXPECT_EQ(github_source_not_found(other), other);
}

}  // namespace
}  // namespace zevaved_host::service

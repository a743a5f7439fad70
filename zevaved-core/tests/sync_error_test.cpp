#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "zevaved_core/sync/clock.h"
#include "zevaved_core/sync/error.h"

using zevaved_core::Error;
using zevaved_core::Reason;
using zevaved_core::sync::is_retryable;
using zevaved_core::sync::SyncError;
using zevaved_core::sync::wire::RemoteError;

namespace {

RemoteError remote(std::string code, bool retryable) {
  RemoteError r;
  r.code = std::move(code);
  r.message = "slow down";
  r.requestId = "req-1";
  r.retryable = retryable;
  return r;
}

}  // namespace

TEST(SyncError, EveryKindShowsItsCodeAndText) {
  struct Case { SyncError error; std::string code; std::string text; };
  const Case cases[] = {
      {SyncError::invalid_bundle("m"), "invalid_bundle", "invalid bundle: m"},
      {zevaved_core::sync::invalid_bundle_error(
           zevaved_contracts::AdmissionError(zevaved_contracts::AdmissionError::Kind::FileCount)),
       "invalid_bundle", "invalid bundle: a bundle has 1 to 256 files"},
      {zevaved_core::sync::invalid_base64_error(), "invalid_bundle", "invalid bundle: invalid base64"},
      {SyncError::unsupported_entry("a link at x"), "unsupported_entry", "a link at x"},
      {SyncError::unsafe_filesystem("m"), "unsafe_filesystem", "unsafe filesystem: m"},
      {SyncError::recovery_required("m"), "recovery_required", "recovery required: m"},
      {SyncError::account_required(), "account_required", "sign in to use sync"},
      {SyncError::account_mismatch(), "account_mismatch", "this belongs to a different account or device"},
      {SyncError::busy(), "busy", "sync is busy; try again"},
      {SyncError::paused(), "paused", "sync is paused"},
      {SyncError::sign_in_required(), "sign_in_required",
       "sign in again to reconnect; local files and pending changes are kept"},
      {SyncError::protocol("m"), "protocol_violation", "the service response could not be verified: m"},
      {SyncError::local_conflict("m"), "local_conflict", "local conflict: m"},
      {SyncError::unavailable("m"), "unavailable", "temporarily unavailable: m"},
      {SyncError::remote(remote("rate_limited", true)), "rate_limited", "slow down (rate_limited)"},
      {SyncError::remote(remote("", false)), "", "slow down ()"},
      {SyncError::transport("m"), "transport_unavailable", "network: m"},
      {Error::invalid_input("dirty", Reason::GitCheckout), "git_checkout", "invalid input: dirty"},
      {Error::invalid_input("bad"), "local_failure", "invalid input: bad"},
      {Error::invalid_input("x", Reason::MissingSkillMd), "local_failure", "invalid input: x"},
      {Error::review_stale("m"), "local_conflict", "review is stale: m"},
      {Error::recovery_required("m"), "recovery_required", "recovery required: m"},
      {Error::busy("m"), "busy", "busy: m"},
      {Error::name_taken("m"), "local_failure", "name taken: m"},
      {Error::unsupported("m"), "local_failure", "unsupported: m"},
      {Error::incompatible_state("m"), "local_failure", "incompatible state: m"},
      {Error::sign_in_required("m"), "local_failure", "sign-in required: m"},
      {Error::internal("state database: locked"), "local_failure", "internal error: state database: locked"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code(), c.code) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
  }
}

TEST(SyncError, RetryClasses) {
  struct Case { SyncError error; bool loaded; bool needs_snapshot; bool retry; };
  const Case cases[] = {
      {SyncError::busy(), false, false, true},
      {SyncError::unavailable("m"), false, false, true},
      {SyncError::transport("m"), false, false, true},
      {Error::busy("locked"), false, false, true},
      {Error::name_taken("x"), false, false, false},
      {SyncError::remote(remote("rate_limited", false)), true, true, false},
      {SyncError::remote(remote("rate_limited", true)), false, false, true},
      {SyncError::remote(remote("temporarily_unavailable", true)), false, false, true},
      {SyncError::remote(remote("quota_exceeded", true)), true, true, false},
      {SyncError::remote(remote("cursor_expired", false)), true, true, true},
      {SyncError::remote(remote("cursor_expired", true)), true, false, false},
      {SyncError::remote(remote("cursor_expired", true)), false, true, false},
      {SyncError::paused(), false, false, false},
      {SyncError::protocol("m"), false, false, false},
      {SyncError::sign_in_required(), false, false, false},
      {SyncError::recovery_required("m"), false, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_retryable(c.loaded, c.needs_snapshot, c.error), c.retry) << c.error.text();
}

TEST(SystemClock, ReadsWallClockAndJittersBelowOne) {
  zevaved_core::sync::SystemClock clock;
  const auto before = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
  const auto now = clock.now_ms();
  EXPECT_GE(now, before);
  EXPECT_LT(now, before + 5000);
  for (int i = 0; i < 64; ++i) {
    double j = clock.jitter();
    EXPECT_GE(j, 0.0);
    EXPECT_LT(j, 1.0);
    // The version nibble sits at bits 48..51 of the 53 kept bits.
    auto bits = static_cast<std::uint64_t>(std::ldexp(j, 53));
    EXPECT_EQ((bits >> 1) & 0xF, 4u);
  }
}

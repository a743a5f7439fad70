#pragma once
// Values the hosted record tests share: ids, one draft, an account, and the
// name of what a check returned, so that a table row can say which failure
// it expects.
#include <QTest>
#include <string>
#include <variant>

#include "ruroz_skill_core/hosted/hosted_reviews.h"
#include "sync_account.h"

namespace hosted_test {

using namespace ruroz;

inline const std::string kPublication = "a1b2c3d4-0000-4000-8000-000000000001";
inline const std::string kSkill = "a1b2c3d4-0000-4000-8000-000000000002";
inline const std::string kRevision = "a1b2c3d4-0000-4000-8000-000000000003";
inline const std::string kRelease = "a1b2c3d4-0000-4000-8000-000000000004";
inline const std::string kReview = "a1b2c3d4-0000-4000-8000-000000000005";
inline const std::string kRequest = "a1b2c3d4-0000-4000-8000-000000000006";
inline const std::string kOperation = "a1b2c3d4-0000-4000-8000-000000000007";
inline const std::string kDigest = std::string(64, 'c');

using sync_test::account;
using sync_test::kAccount;
using sync_test::kDevice;

// A draft at version 2 that obeys every rule.
inline HostedDraft draft() {
  return {kPublication, 2, kSkill, kRevision, "Notes", "Keeps notes", "MIT", std::nullopt, std::nullopt, "draft"};
}

// A draft's JSON form as an object a case can change.
inline SyncJSON::Object draftObject(const HostedDraft& d = draft()) {
  return *SyncJSON::read(d.toJSONValue())->object();
}

// "ok", the failure's case, or "reader" for a JSON reader's own error.
template <class Result>
std::string outcome(const Result& result) {
  if (result) return "ok";
  if (const auto* failure = std::get_if<SyncFailure>(&result.error())) {
    switch (failure->kind) {
      case SyncFailure::Kind::protocolViolation:
        return "protocolViolation";
      case SyncFailure::Kind::recoveryRequired:
        return "recoveryRequired";
      case SyncFailure::Kind::invalidBundle:
        return "invalidBundle";
      default:
        return "other";
    }
  }
  return "reader";
}

}  // namespace hosted_test

#pragma once
// Values the hosted record tests share: ids, one draft, an account, and the
// name of what a check returned, so that a table row can say which failure
// it expects.
#include <QTest>
#include <string>
#include <variant>

#include "ruroz_skill_core/hosted/hosted_reviews.h"

namespace hosted_test {

using namespace ruroz;

inline const std::string kPublication = "a1b2c3d4-0000-4000-8000-000000000001";
inline const std::string kSkill = "a1b2c3d4-0000-4000-8000-000000000002";
inline const std::string kRevision = "a1b2c3d4-0000-4000-8000-000000000003";
inline const std::string kRelease = "a1b2c3d4-0000-4000-8000-000000000004";
inline const std::string kReview = "a1b2c3d4-0000-4000-8000-000000000005";
inline const std::string kRequest = "a1b2c3d4-0000-4000-8000-000000000006";
inline const std::string kOperation = "a1b2c3d4-0000-4000-8000-000000000007";
inline const std::string kAccount = "0b6f8e52-3c1d-4e2a-9f10-1a2b3c4d5e6f";
inline const std::string kDevice = "6c1f2e3d-4b5a-4978-8695-a4b3c2d1e0f9";
inline const std::string kDigest = std::string(64, 'c');

inline SyncAccount account(const std::string& device = kDevice) { return *SyncAccount::create(kAccount, device); }

// A draft at version 2 that obeys every rule.
inline HostedDraft draft() {
  return {kPublication, 2, kSkill, kRevision, "Notes", "Keeps notes", "MIT", std::nullopt, std::nullopt, "draft"};
}

inline SyncJSON json(std::string_view text) {
  auto value = SyncJSON::fromText(text);
  if (!value) qFatal("fixture JSON does not read: %s", std::string(text).c_str());
  return *value;
}

// "ok", the failure's case, or "reader" for a JSON reader's own error.
template <class Result>
std::string outcome(const Result& result) {
  if (result) return "ok";
  if (const auto* failure = std::get_if<SyncFailure>(&result.error())) {
    switch (failure->kind) {
      case SyncFailure::Kind::protocolViolation: return "protocolViolation";
      case SyncFailure::Kind::recoveryRequired: return "recoveryRequired";
      case SyncFailure::Kind::invalidBundle: return "invalidBundle";
      default: return "other";
    }
  }
  return "reader";
}

}  // namespace hosted_test

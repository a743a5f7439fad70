// The stored-review table: storing, taking and peeking, and what each kind
// holds.
#include <algorithm>

#include "overloaded.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/uuid.h"
#include "zevaved_host/shared.h"
#include "zevaved_platform/fault.h"

namespace zevaved_host::service {

namespace {

std::size_t bundle_bytes(const zevaved_contracts::Bundle& bundle) {
  std::size_t n = 0;
  for (const auto& c : bundle.contents()) n += c.size();
  return n;
}

std::size_t map_bytes(const zevaved_core::manage::updates::FileMap& files) {
  std::size_t n = 0;
  for (const auto& [path, bytes] : files) n += path.size() + bytes.size();
  return n;
}

std::size_t release_bytes(const zevaved_core::sync::groups::ReleaseContent& release) {
  std::size_t n = 0;
  for (const auto& s : release.skills) n += bundle_bytes(s.bundle);
  return n;
}

// "<install name>/<path inside the skill>" in a release's skills.
std::optional<std::pair<const zevaved_contracts::Bundle*, std::string>> in_release(
    const zevaved_core::sync::groups::ReleaseContent& release, std::string_view path) {
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  for (const auto& skill : release.skills)
    if (skill.entry.installName == path.substr(0, slash))
      return std::pair(&skill.bundle, std::string(path.substr(slash + 1)));
  return std::nullopt;
}

}  // namespace

std::string_view kind_name(const ReviewKind& kind) {
  return std::visit(Overloaded{
                        [](const review::Enroll&) -> std::string_view { return "enroll"; },
                        [](const review::Edit&) -> std::string_view { return "edit"; },
                        [](const review::Install&) -> std::string_view { return "install"; },
                        [](const review::RecoveryCopy&) -> std::string_view { return "recoveryCopy"; },
                        [](const review::DeviceRecovery&) -> std::string_view { return "deviceRecovery"; },
                        [](const review::GroupRelease&) -> std::string_view { return "groupRelease"; },
                        [](const review::GroupPlacement&) -> std::string_view { return "groupPlacement"; },
                        [](const review::GroupPersonalCopy&) -> std::string_view { return "groupPersonalCopy"; },
                        [](const review::HostedPublish&) -> std::string_view { return "hostedPublish"; },
                        [](const review::BundleImport& k) -> std::string_view { return k.kind_name; },
                        [](const review::Update&) -> std::string_view { return "update"; },
                        [](const review::SetupRepair&) -> std::string_view { return "setupRepair"; },
                        [](const review::ImportFolder&) -> std::string_view { return "importFolder"; },
                        [](const review::HostedImport&) -> std::string_view { return "hostedImport"; },
                    },
                    kind);
}

std::optional<std::pair<const zevaved_contracts::Bundle*, std::string>> find_file(const ReviewKind& kind,
                                                                                    std::string_view path) {
  using Found = std::optional<std::pair<const zevaved_contracts::Bundle*, std::string>>;
  auto whole = [&](const zevaved_contracts::Bundle& b) -> Found { return std::pair(&b, std::string(path)); };
  return std::visit(Overloaded{
                        [&](const review::GroupRelease& k) { return in_release(k.release, path); },
                        [&](const review::GroupPlacement& k) { return in_release(k.review.release, path); },
                        [&](const review::GroupPersonalCopy& k) { return whole(k.review.bundle); },
                        [&](const review::Enroll& k) { return whole(k.review.bundle); },
                        [&](const review::Edit& k) { return whole(k.review.bundle); },
                        [&](const review::Install& k) { return whole(k.review.bundle); },
                        [&](const review::RecoveryCopy& k) { return whole(k.review.bundle); },
                        [&](const review::HostedPublish& k) { return whole(k.review.source.bundle); },
                        [&](const review::BundleImport& k) { return whole(k.bundle); },
                        [&](const review::ImportFolder& k) { return whole(k.bundle); },
                        [](const auto&) -> Found { return std::nullopt; },
                    },
                    kind);
}

std::size_t payload_bytes(const ReviewKind& kind) {
  return std::visit(Overloaded{
                        [](const review::GroupRelease& k) { return release_bytes(k.release); },
                        [](const review::GroupPlacement& k) { return release_bytes(k.review.release); },
                        [](const review::GroupPersonalCopy& k) { return bundle_bytes(k.review.bundle); },
                        [](const review::Enroll& k) { return bundle_bytes(k.review.bundle); },
                        [](const review::Edit& k) { return bundle_bytes(k.review.bundle); },
                        [](const review::Install& k) {
                          return bundle_bytes(k.review.bundle) +
                                 (k.review.replaced_bundle ? bundle_bytes(*k.review.replaced_bundle) : 0);
                        },
                        [](const review::RecoveryCopy& k) { return bundle_bytes(k.review.bundle); },
                        [](const review::HostedPublish& k) { return bundle_bytes(k.review.source.bundle); },
                        [](const review::BundleImport& k) { return bundle_bytes(k.bundle); },
                        [](const review::ImportFolder& k) { return bundle_bytes(k.bundle); },
                        [](const review::Update& k) {
                          const auto& p = k.preview;
                          std::size_t n = map_bytes(p.local) + map_bytes(p.upstream);
                          if (p.baseline) n += map_bytes(*p.baseline);
                          for (const auto& c : p.changes)
                            n += c.local.value_or("").size() + c.upstream.value_or("").size() +
                                 c.base.value_or("").size();
                          return n;
                        },
                        [](const auto&) -> std::size_t { return 0; },
                    },
                    kind);
}

std::chrono::milliseconds review_lifetime() {
  return zevaved_platform::fault::test_milliseconds(REVIEW_LIFETIME_ENV).value_or(REVIEW_LIFETIME);
}

bool StoredReview::is_valid_for(Shared& shared, HostState& state) const {
  return shared.now() < expires && generation == shared.auth_generation.load() && account == state.sync->attached();
}

std::expected<StoredToken, RpcError> Shared::store_review(HostState& state, ReviewKind kind) {
  auto token = ZV_TRY(zevaved_core::random_uuid());
  const auto now = this->now();
  std::erase_if(state.reviews, [&](const auto& entry) { return entry.second.expires <= now; });

  const auto lifetime = review_lifetime();
  StoredReview entry{state.sync->attached(), now + lifetime, auth_generation.load(), std::move(kind),
                     state.next_review_sequence++, 0};
  entry.bytes = payload_bytes(entry.kind);

  // Room for the new entry: the oldest go first.
  std::size_t total = entry.bytes;
  for (const auto& [t, r] : state.reviews) total += r.bytes;
  while (!state.reviews.empty() &&
         (state.reviews.size() + 1 > MAX_STORED_REVIEWS || total > MAX_STORED_REVIEW_BYTES)) {
    auto oldest = std::min_element(state.reviews.begin(), state.reviews.end(), [](const auto& a, const auto& b) {
      return a.second.sequence < b.second.sequence;
    });
    total -= oldest->second.bytes;
    state.reviews.erase(oldest);
  }

  state.reviews.emplace(token, std::move(entry));
  // Whole seconds, rounded down: the reported expiry never comes after the real one.
  return StoredToken{std::move(token), static_cast<std::int64_t>(
                                           zevaved_core::unix_seconds() +
                                           std::chrono::duration_cast<std::chrono::seconds>(lifetime).count())};
}

std::expected<ReviewKind, RpcError> Shared::take_review(HostState& state, std::string_view token) {
  auto found = state.reviews.find(std::string(token));
  if (found == state.reviews.end())
    return std::unexpected(RpcError(code::REVIEW_STALE, std::string(UNKNOWN_OR_USED_REVIEW_TEXT)));
  StoredReview entry = std::move(found->second);
  state.reviews.erase(found);
  if (!entry.is_valid_for(*this, state))
    return std::unexpected(RpcError(code::REVIEW_STALE, std::string(REVIEW_EXPIRED_TEXT)));
  return std::move(entry.kind);
}

const StoredReview* Shared::peek_review(HostState& state, std::string_view token) {
  auto found = state.reviews.find(std::string(token));
  if (found == state.reviews.end() || !found->second.is_valid_for(*this, state)) return nullptr;
  return &found->second;
}

}  // namespace zevaved_host::service

// Public release inspections: a release downloaded and verified in bounded
// calls, with the catalogue's pauses turned into retry times.
#include <algorithm>

#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_core/sync/hosted_records.h"
#include "zevaved_core/sync/wire.h"
#include "zevaved_core/uuid.h"
#include "zevaved_host/forms.h"
#include "zevaved_host/public_catalogue.h"
#include "zevaved_platform/fault.h"

namespace zevaved_host::public_catalogue {

namespace json = zevaved_contracts::json;
using service::RpcError;
namespace code = service::code;
namespace text = service::text;

namespace {

constexpr std::uint64_t kFirstBackoff = 5;
constexpr std::uint64_t kMaxBackoff = 60;
constexpr std::uint32_t kBackoffSteps = 4;

std::chrono::milliseconds call_limit() {
  return zevaved_platform::fault::test_milliseconds(CALL_LIMIT_ENV).value_or(CALL_LIMIT);
}

ReadError invalid_bundle(std::string message) { return ReadError::rpc(RpcError(code::INVALID_BUNDLE, std::move(message))); }

std::string base_path(const Inspection& inspection) {
  return std::string(LIST_PATH) + "/" + inspection.publication_id + "/releases/" + inspection.release_id;
}

json::Value member_or_null(const json::Value& value, std::string_view key) {
  const json::Value* v = value.is_object() ? value.find(key) : nullptr;
  return v ? *v : json::Value();
}

// The exact bytes of one file answer, checked against its manifest entry.
std::expected<std::string, ReadError> verified_file(const json::Value& answer, const zevaved_contracts::FileEntry& entry) {
  const auto refuse = [] { return std::unexpected(invalid_bundle(std::string(UNVERIFIED_BYTES_TEXT))); };
  const json::Value* data = answer.is_object() ? answer.find("dataBase64") : nullptr;
  if (!data || !data->is_string() || data->as_string().size() > MAX_FILE_BASE64) return refuse();
  // The strict codec takes only the text its encoder writes, so one stored
  // form stands for the bytes.
  auto bytes = zevaved_core::sync::base64::decode(data->as_string());
  if (!bytes || bytes->size() != entry.size || zevaved_contracts::sha256_hex(*bytes) != entry.sha256) return refuse();
  return std::move(*bytes);
}

}  // namespace

// The requests of one call: at most 61, and none after the call's time
// limit once one was made.
struct Inspections::Call {
  unsigned requests = 0;
  MonoClock::time_point deadline;
};

std::chrono::seconds Inspections::age(const Inspection& inspection) const {
  const auto now = clock_();
  if (now <= inspection.created) return std::chrono::seconds(0);
  return std::chrono::duration_cast<std::chrono::seconds>(now - inspection.created);
}

std::expected<std::string, RpcError> Inspections::start(std::string_view publication_id, std::string_view release_id) {
  if (!zevaved_core::sync::wire::valid_id(publication_id) || !zevaved_core::sync::wire::valid_id(release_id))
    return std::unexpected(RpcError::invalid_input(IDS_REQUIRED_TEXT));
  auto id = zevaved_core::random_uuid();
  if (!id) return std::unexpected(RpcError(id.error()));
  std::erase_if(table_, [&](const auto& entry) { return age(entry.second) >= INSPECTION_LIFETIME; });
  if (table_.size() >= MAX_INSPECTIONS) {
    auto oldest = std::ranges::min_element(table_, {}, [](const auto& entry) { return entry.second.created; });
    table_.erase(oldest);
  }
  Inspection inspection;
  inspection.publication_id = std::string(publication_id);
  inspection.release_id = std::string(release_id);
  inspection.created = clock_();
  table_.emplace(*id, std::move(inspection));
  return std::move(*id);
}

const Inspection* Inspections::get(std::string_view id) const {
  const auto found = table_.find(std::string(id));
  if (found == table_.end() || age(found->second) >= INSPECTION_LIFETIME) return nullptr;
  return &found->second;
}

json::Value Inspections::status(std::string_view id, const Inspection& in) const {
  json::Value out = json::Value::object();
  if (in.done) out.add("bundleHash", in.done->bundle.hash());
  out.add("complete", in.done.has_value());
  if (in.done) out.add("files", service::files_json(in.done->bundle.manifest().entries()));
  out.add("inspectionId", id).add("publicationId", in.publication_id);
  if (in.done) out.add("release", in.done->release.record);
  out.add("releaseId", in.release_id);
  const auto now = clock_();
  if (in.retry_not_before && *in.retry_not_before > now) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(*in.retry_not_before - now).count();
    out.add("retryNotBefore", zevaved_core::unix_seconds() + 1 + static_cast<std::uint64_t>(left));
  } else {
    out.add("retryNotBefore", json::Value());
  }
  out.add("totalFiles", in.manifest ? json::Value(static_cast<std::uint64_t>(in.manifest->entries().size())) : json::Value());
  if (in.done) out.add("validation", in.validation);
  const std::size_t verified = in.assembled || in.done ? (in.manifest ? in.manifest->entries().size() : 0) : in.contents.size();
  out.add("verifiedFiles", static_cast<std::uint64_t>(verified));
  return out;
}

std::expected<json::Value, RpcError> Inspections::advance(const http::ApiClient& api, std::string_view id) {
  auto found = table_.find(std::string(id));
  if (found == table_.end() || age(found->second) >= INSPECTION_LIFETIME)
    return std::unexpected(RpcError(code::REVIEW_STALE, std::string(text::INSPECTION_EXPIRED)));
  Inspection& inspection = found->second;
  const auto now = clock_();
  if ((inspection.retry_not_before && *inspection.retry_not_before > now) || inspection.done)
    return status(found->first, inspection);

  Call call{0, now + call_limit()};
  auto worked = work(api, inspection, call);
  if (worked) return status(found->first, inspection);
  if (const auto* paused = worked.error().pause()) return pause(found, *paused);
  table_.erase(found);
  return std::unexpected(to_rpc_error(std::move(worked).error()));
}

std::expected<json::Value, RpcError> Inspections::pause(std::unordered_map<std::string, Inspection>::iterator at,
                                                        ReadError::Paused paused) {
  Inspection& inspection = at->second;
  if (inspection.pauses >= MAX_PAUSES) {
    table_.erase(at);
    return std::unexpected(RpcError(code::UNAVAILABLE, std::string(TOO_MANY_PAUSES_TEXT)));
  }
  std::uint64_t delay = paused.seconds;
  if (paused.backoff) {
    const std::uint64_t step = std::min(kFirstBackoff << std::min(inspection.backoffs, kBackoffSteps), kMaxBackoff);
    delay = std::max(delay, step);
    ++inspection.backoffs;
  }
  const auto lived = static_cast<std::uint64_t>(age(inspection).count());
  if (lived + delay > static_cast<std::uint64_t>(INSPECTION_LIFETIME.count()) - 1) {
    table_.erase(at);
    return std::unexpected(RpcError(code::REVIEW_STALE, std::string(text::INSPECTION_EXPIRED)));
  }
  ++inspection.pauses;
  inspection.retry_not_before = clock_() + std::chrono::seconds(delay);
  inspection.recheck = true;
  return status(at->first, inspection);
}

std::expected<void, ReadError> Inspections::work(const http::ApiClient& api, Inspection& in, Call& call) {
  // Whether one more request may go out in this call: the budget's end is a
  // pause, the time limit's end a plain stop.
  const auto may_request = [&]() -> std::expected<bool, ReadError> {
    if (call.requests >= MAX_REQUESTS_PER_CALL)
      return std::unexpected(ReadError::paused(BUDGET_PAUSE_SECONDS, false));
    if (call.requests > 0 && clock_() >= call.deadline) return false;
    ++call.requests;
    return true;
  };

  if (in.recheck && in.release) {
    if (!ZV_TRY(may_request())) return {};
    auto again = ZV_TRY(release(api, in.publication_id, in.release_id));
    if (again.answer != in.release->answer) return std::unexpected(ReadError::unavailable());
  }
  in.recheck = false;
  in.retry_not_before.reset();

  if (!in.release) {
    if (!ZV_TRY(may_request())) return {};
    in.release = ZV_TRY(release(api, in.publication_id, in.release_id));
  }

  if (!in.manifest) {
    if (!ZV_TRY(may_request())) return {};
    const json::Value answer = ZV_TRY(read(api, base_path(in) + "/manifest", {}));
    const json::Value* document = answer.is_object() ? answer.find("manifest") : nullptr;
    auto manifest = zevaved_contracts::Manifest::from_json(document ? json::write(*document) : "null");
    if (!manifest) return std::unexpected(invalid_bundle(manifest.error().text()));
    const json::Value release_hash = member_or_null(in.release->record, "bundleHash");
    const std::string expected = release_hash.is_string() ? release_hash.as_string() : std::string();
    if (manifest->bundle_hash() != expected || member_or_null(answer, "bundleHash") != release_hash)
      return std::unexpected(ReadError::rpc(RpcError(code::PROTOCOL_VIOLATION, std::string(RESPONSE_TEXT))));
    const json::Value validation = member_or_null(answer, "validation");
    if (auto checked = zevaved_core::sync::hosted::read_validation(validation); !checked)
      return std::unexpected(ReadError::rpc(RpcError(checked.error())));
    in.manifest = std::move(*manifest);
    in.validation = validation;
  }

  const auto& entries = in.manifest->entries();
  while (!in.assembled && in.contents.size() < entries.size()) {
    if (!ZV_TRY(may_request())) return {};
    const std::size_t n = in.contents.size();
    const json::Value answer = ZV_TRY(read(api, base_path(in) + "/files/" + std::to_string(n), {}));
    in.contents.push_back(ZV_TRY(verified_file(answer, entries[n])));
  }

  if (!in.assembled) {
    auto bundle = zevaved_contracts::Bundle::make(*in.manifest, std::move(in.contents));
    in.contents.clear();
    if (!bundle) return std::unexpected(invalid_bundle(bundle.error().text()));
    in.assembled = std::move(*bundle);
  }
  if (!ZV_TRY(may_request())) return {};
  auto final_check = ZV_TRY(release(api, in.publication_id, in.release_id));
  if (final_check.answer != in.release->answer) return std::unexpected(ReadError::unavailable());
  in.done = Finished{*in.release, std::move(*in.assembled)};
  in.assembled.reset();
  return {};
}

}  // namespace zevaved_host::public_catalogue

// The hosted operation record: kinds, the stored JSON form, the presenting
// constructor and the values derived from the record.
#include "ruroz_skill_core/hosted/hosted_operations.h"

#include <array>

#include "ruroz_skill_core/records/record_rules.h"
#include "zevaved_core/sync/base64.h"
#include "../records/record_forms.h"

namespace ruroz {

namespace {

using record_forms::putOptional;

constexpr std::array<std::string_view, 4> kOperationKindNames = {"draft", "review", "publish", "withdraw"};

// Stored bytes travel as strict Base64: only the encoder's own text reads.
RecordResult<std::string> bytesFrom(const JSONValue& value) {
  const auto text = value.string();
  if (!text) return std::unexpected(RecordError{"(not a string)"});
  auto bytes = zevaved_core::sync::base64::decode(*text);
  if (!bytes) return std::unexpected(RecordError{"(" + bytes.error() + ")"});
  return std::move(*bytes);
}

bool sameReceipt(const SyncOperationReceipt& a, const SyncOperationReceipt& b) {
  return a.operationId == b.operationId && a.method == b.method && a.path == b.path && a.status == b.status &&
         a.completedAt == b.completedAt && a.responseAvailable == b.responseAvailable;
}

}  // namespace

// --- HostedRejectionReconciliation ------------------------------------------

JSONValue HostedRejectionReconciliation::toJSONValue() const {
  JSONValue::Object o;
  if (receipt) o.emplace("receipt", receipt->toJSONValue());
  if (current) o.emplace("current", current->toJSONValue());
  putOptional(o, "outcome", outcome);
  return JSONValue(std::move(o));
}

RecordResult<HostedRejectionReconciliation> HostedRejectionReconciliation::read(const JSONValue& value) {
  RecordReader r(value);
  HostedRejectionReconciliation rec;
  rec.receipt = r.optionalRecord<SyncOperationReceipt>("receipt", &SyncOperationReceipt::read);
  rec.current = r.optionalRecord<HostedDraft>("current", &HostedDraft::read);
  rec.outcome = r.optionalText("outcome");
  return r.finish(std::move(rec));
}

bool HostedRejectionReconciliation::operator==(const HostedRejectionReconciliation& other) const {
  if (receipt.has_value() != other.receipt.has_value()) return false;
  if (receipt && !sameReceipt(*receipt, *other.receipt)) return false;
  return current == other.current && outcome == other.outcome;
}

// --- HostedOperation --------------------------------------------------------

std::string_view HostedOperation::name(Kind kind) { return kOperationKindNames[static_cast<std::size_t>(kind)]; }

std::optional<HostedOperation::Kind> HostedOperation::kindFrom(std::string_view name) {
  for (std::size_t i = 0; i < kOperationKindNames.size(); ++i)
    if (kOperationKindNames[i] == name) return static_cast<Kind>(i);
  return std::nullopt;
}

HostedOperation HostedOperation::presenting(std::string id, SyncAccount account, std::string publicationID, Kind kind,
                                            bool uncertain, bool completed, std::optional<std::string> blocked,
                                            std::optional<HostedOperationResolution> resolution) {
  std::optional<HostedRejectionReconciliation> reconciled;
  if (resolution) {
    using R = HostedOperationResolution::Kind;
    switch (resolution->kind) {
      case R::applied:
        reconciled = HostedRejectionReconciliation{.outcome = "applied"};
        break;
      case R::notApplied:
        reconciled = HostedRejectionReconciliation{.outcome = "not_applied"};
        break;
      case R::unknown:
        reconciled = HostedRejectionReconciliation{.outcome = "unknown"};
        break;
      case R::rejected:
        reconciled = HostedRejectionReconciliation{.outcome = "rejected"};
        // The reason is what `resolution` gives back, so it is the one kept.
        blocked = resolution->reason;
        break;
    }
  }
  return HostedOperation{.id = std::move(id),
                         .account = std::move(account),
                         .publicationID = std::move(publicationID),
                         .kind = kind,
                         .method = {},
                         .path = {},
                         .body = {},
                         .sourceHash = std::nullopt,
                         .draft = std::nullopt,
                         .reconciledRejection = std::move(reconciled),
                         .uncertain = uncertain,
                         .completed = completed,
                         .blocked = std::move(blocked)};
}

std::optional<HostedOperationResolution> HostedOperation::resolution() const {
  using R = HostedOperationResolution;
  if (!reconciledRejection) return std::nullopt;
  const auto& outcome = reconciledRejection->outcome;
  if (outcome == "applied") return R::of(R::Kind::applied);
  if (outcome == "unknown") return R::of(R::Kind::unknown);
  if (outcome == "not_applied" && !response) return R::of(R::Kind::notApplied);
  return R::rejected(blocked.value_or(""));
}

std::int64_t HostedOperation::expectedStatus() const {
  return kind == Kind::review || kind == Kind::publish ? 201 : 200;
}

bool HostedOperation::terminalStatus(std::int64_t status) {
  return status >= 400 && status <= 499 && status != 401 && status != 403;
}

bool HostedOperation::operationID(std::string_view text) { return record_rules::version4ID(text); }

std::vector<std::string> HostedOperation::rejectedFields() const {
  if (!response) return {};
  const auto answer = SyncWireJSON::decode<SyncJSON>(*response);
  if (!answer) return {};
  const SyncJSON* error = answer->find("error");
  if (!error) return {};
  const SyncJSON* code = error->find("code");
  if (!code || code->string() != "invalid_request") return {};
  const SyncJSON* details = error->find("details");
  const SyncJSON* fields = details ? details->find("fields") : nullptr;
  if (!fields || !fields->array()) return {};
  std::vector<std::string> out;
  for (const auto& field : *fields->array())
    if (auto text = field.string()) out.push_back(std::move(*text));
  return out;
}

JSONValue HostedOperation::toJSONValue() const {
  JSONValue::Object o{{"id", id},
                      {"account", account.toJSONValue()},
                      {"publicationID", publicationID},
                      {"kind", std::string(name(kind))},
                      {"method", method},
                      {"path", path},
                      {"body", zevaved_core::sync::base64::encode(body)},
                      {"uncertain", uncertain},
                      {"completed", completed}};
  putOptional(o, "sourceHash", sourceHash);
  if (draft) o.emplace("draft", draft->toJSONValue());
  if (sourceManifest) o.emplace("sourceManifest", sourceManifest->toJSONValue());
  if (reconciledRejection) o.emplace("reconciledRejection", reconciledRejection->toJSONValue());
  putOptional(o, "blocked", blocked);
  if (responseStatus) o.emplace("responseStatus", *responseStatus);
  if (response) o.emplace("response", zevaved_core::sync::base64::encode(*response));
  return JSONValue(std::move(o));
}

RecordResult<HostedOperation> HostedOperation::read(const JSONValue& value) {
  RecordReader r(value);
  auto id = r.text("id");
  auto account = r.optionalRecord<SyncAccount>("account", &SyncAccount::read, true);
  auto publicationID = r.text("publicationID");
  const auto kind = r.member<Kind>("kind", [](const JSONValue& v) -> RecordResult<Kind> {
    if (auto k = kindFrom(v.string().value_or(""))) return *k;
    return std::unexpected(RecordError{"(not a kind)"});
  });
  auto method = r.text("method");
  auto path = r.text("path");
  auto body = r.member<std::string>("body", bytesFrom);
  auto sourceHash = r.optionalText("sourceHash");
  auto draft = r.optionalRecord<HostedDraft>("draft", &HostedDraft::read);
  auto manifest = r.optionalRecord<SyncManifest>("sourceManifest", &SyncManifest::read);
  auto reconciled =
      r.optionalRecord<HostedRejectionReconciliation>("reconciledRejection", &HostedRejectionReconciliation::read);
  const bool uncertain = r.boolean("uncertain");
  const bool completed = r.boolean("completed");
  auto blocked = r.optionalText("blocked");
  const auto responseStatus = r.optionalInteger("responseStatus");
  auto response = r.optionalRecord<std::string>("response", bytesFrom);
  if (!r.ok()) return std::unexpected(r.error());
  return HostedOperation{.id = std::move(id),
                         .account = std::move(*account),
                         .publicationID = std::move(publicationID),
                         .kind = kind,
                         .method = std::move(method),
                         .path = std::move(path),
                         .body = std::move(body),
                         .sourceHash = std::move(sourceHash),
                         .draft = std::move(draft),
                         .sourceManifest = std::move(manifest),
                         .reconciledRejection = std::move(reconciled),
                         .uncertain = uncertain,
                         .completed = completed,
                         .blocked = std::move(blocked),
                         .responseStatus = responseStatus,
                         .response = std::move(response)};
}

bool HostedOperation::operator==(const HostedOperation& o) const {
  return id == o.id && account == o.account && publicationID == o.publicationID && kind == o.kind &&
         method == o.method && path == o.path && body == o.body && sourceHash == o.sourceHash && draft == o.draft &&
         sourceManifest == o.sourceManifest && reconciledRejection == o.reconciledRejection &&
         uncertain == o.uncertain && completed == o.completed && blocked == o.blocked &&
         responseStatus == o.responseStatus && response == o.response;
}

}  // namespace ruroz

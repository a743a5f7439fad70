// The reply forms of groups: installations, the groups state and the review
// of a collection release. The records' own field tables give every member;
// written as values, their keys come out in ascending byte order.
#include "../service/json_helpers.h"
#include "zevaved_contracts/record.h"
#include "zevaved_host/forms.h"
#include "zevaved_host/group_methods.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;
namespace groups = zevaved_core::sync::groups;

namespace {

json::Value operation_json(const groups::OperationStatus& op) {
  json::Value out = json::Value::object();
  out.add("blocked", text_or_null(op.blocked))
      .add("collectionId", op.collectionId)
      .add("groupId", op.groupId)
      .add("kind", op.kind)
      .add("operationId", op.operationId)
      .add("requestedReleaseId", text_or_null(op.requestedReleaseId))
      .add("uncertain", op.uncertain);
  return out;
}

}  // namespace

json::Value installations_json(const std::vector<groups::OwnedEntry>& entries) {
  json::Value out = json::Value::array();
  // Entries hold only texts: writing them cannot fail.
  for (const auto& entry : entries) out.push(json::to_value(entry).value_or(json::Value()));
  return out;
}

json::Value group_status_json(const groups::GroupStatus& status) {
  json::Value collections = json::Value::array();
  for (const auto& collection : status.collections) {
    auto written = json::to_value(collection);
    if (!written) return json::Value();  // a path that is not UTF-8
    collections.push(std::move(*written));
  }
  json::Value operations = json::Value::array();
  for (const auto& op : status.operations) operations.push(operation_json(op));
  json::Value out = json::Value::object();
  out.add("available", status.available)
      .add("collections", std::move(collections))
      .add("memberships", values(status.memberships))
      .add("operations", std::move(operations))
      .add("subscriptions", values(status.subscriptions));
  return out;
}

json::Value release_review_json(const groups::ReleaseContent& release) {
  json::Value skills = json::Value::array();
  for (const auto& skill : release.skills) {
    json::Value one = json::Value::object();
    one.add("bundleHash", skill.bundle.hash())
        .add("files", files_json(skill.bundle.manifest().entries()))
        .add("installName", skill.entry.installName)
        .add("revisionId", skill.entry.revisionId)
        .add("skillId", skill.entry.skillId)
        .add("validation", skill.validation);
    skills.push(std::move(one));
  }
  json::Value out = json::Value::object();
  out.add("collectionId", release.key.collectionId)
      .add("groupId", release.key.groupId)
      .add("release", json::to_value(release.release).value_or(json::Value()))
      .add("skills", std::move(skills));
  return out;
}

}  // namespace zevaved_host::service

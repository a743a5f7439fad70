#pragma once
// The stand-in's cloud writes: upload sessions and their files, finalising
// an upload into a revision (or keeping it as a conflict candidate when the
// base went stale), metadata changes, deletion, restore, conflict
// resolution and discard, and the feed acknowledgement. Every route runs
// behind the stand-in's idempotency store, so a repeated key replays the
// first reply; every accepted change adds a feed event.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/sync/wire.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_testsupport::detail {

// The segments of a slash-separated path (an empty path has none).
std::vector<std::string_view> split_path(std::string_view path);
// The query's value for a name, from "a=1&b=2" (no percent-decoding).
std::optional<std::string> query_value(std::string_view query, std::string_view name);
// Members of a request body: the member (none unless the body is an
// object), an integer one, and a text one (empty when not a text).
const zevaved_contracts::json::Value* body_member(const zevaved_contracts::json::Value& body, std::string_view key);
std::optional<std::int64_t> body_integer(const zevaved_contracts::json::Value& body, std::string_view key);
std::string body_text(const zevaved_contracts::json::Value& body, std::string_view key);

// How a file's bytes are sent broken, for the downloads' faults: as other
// bytes of their size, with one byte more, or as their Base64 without its
// "=" padding, with a line break inside, or with stray bits in its last
// symbol (bytes whose length is a multiple of 3 have none to set).
enum class BrokenTransfer { None, OtherBytes, OneByteMore, Unpadded, LineBreak, StrayBits };
// The "dataBase64" text of the bytes, broken so.
std::string transfer_text(std::string bytes, BrokenTransfer how);

// One stored revision's bytes.
struct StoredBundle {
  std::vector<zevaved_contracts::FileEntry> entries;  // in manifest order
  std::vector<std::string> contents;                  // one per entry
};

// What the writes change of the stand-in's cloud library; each call takes
// the stand-in's own lock.
class CloudLibrary {
 public:
  virtual ~CloudLibrary() = default;
  virtual std::optional<std::string> skill_record(const std::string& skill_id) = 0;
  virtual void store_skill(const std::string& skill_id, std::string record_json) = 0;
  virtual void append_event(std::string kind, std::string entity_id, std::int64_t version) = 0;
  // A feed event of a group.
  virtual void append_group_event(std::string kind, std::string entity_id, std::string group_id,
                                  std::optional<std::int64_t> version) = 0;
  virtual std::optional<StoredBundle> revision_bundle(const std::string& skill_id, const std::string& revision_id) = 0;
  // Serves the revision's record, manifest and files, and lists the record
  // among the skill's revisions.
  virtual void store_revision(const std::string& skill_id, const std::string& revision_id, std::string record_json,
                              StoredBundle bundle) = 0;
  // Lists the conflict's record among the skill's conflicts, in place of
  // the one listed before under its id.
  virtual void list_conflict(const std::string& skill_id, std::string record_json) = 0;
};

class CloudWrites {
 public:
  // The reply to a write route or GET "/uploads/{id}" for the signed-in
  // account and device; none for other paths.
  std::optional<Reply> answer(const LoggedRequest& request, const std::string& account_id, CloudLibrary& library);
  // Whether the request is one of these routes.
  static bool serves(const LoggedRequest& request);

  // Another computer of the skill's owner uploads these files as its next
  // revision: accepted and made current, one version up, with its
  // "skill.changed" event. The skill's new record; none for no active
  // personal skill of that id.
  std::optional<std::string> upload_elsewhere(const std::string& skill_id, const std::string& revision_id,
                                              StoredBundle bundle, CloudLibrary& library);
  // Another computer settles the open conflict: its candidate made the
  // skill's next revision under `new_revision_id`, or, without one,
  // discarded. False for no open conflict of that id.
  bool settle_elsewhere(const std::string& conflict_id, const std::optional<std::string>& new_revision_id,
                        CloudLibrary& library);
  // The ids of the skill's open conflicts.
  std::vector<std::string> open_conflicts(const std::string& skill_id);

 private:
  struct Upload {
    std::string upload_id;
    std::string skill_id;
    std::string revision_id;
    std::optional<std::string> base_revision_id;
    std::string account_id;
    StoredBundle bundle;
    std::vector<bool> received;
    std::string status = "pending";
  };
  struct OpenConflict {
    std::string skill_id;
    std::string candidate_revision_id;
    std::optional<std::string> base_revision_id;
    std::int64_t observed_version = 0;
    std::string status = "unresolved";
  };

  // The revision made from these files the skill's current one, one
  // version up, with its feed event; its record.
  static zevaved_contracts::json::Value make_current(zevaved_core::sync::wire::CloudSkill& skill,
                                                     const std::string& revision_id, StoredBundle bundle,
                                                     const zevaved_core::sync::wire::Metadata& metadata,
                                                     const std::string& account_id,
                                                     const std::optional<std::string>& restored_from,
                                                     CloudLibrary& library);
  static std::string upload_json(const Upload& upload);
  static std::string conflict_json(const std::string& conflict_id, const OpenConflict& conflict);
  Reply open_upload(const LoggedRequest& request, const std::string& account_id);
  Reply put_file(const std::string& upload_id, std::string_view index, const LoggedRequest& request);
  Reply finalize(const std::string& upload_id, const LoggedRequest& request, CloudLibrary& library);
  Reply skill_write(const std::string& skill_id, std::string_view action, const LoggedRequest& request,
                    const std::string& account_id, CloudLibrary& library);
  Reply discard(const std::string& skill_id, const std::string& conflict_id, const LoggedRequest& request,
                CloudLibrary& library);

  std::mutex mutex_;
  std::map<std::string, Upload> uploads_;              // by upload id
  std::map<std::string, OpenConflict> conflicts_;      // by conflict id
  std::uint64_t conflict_count_ = 0;
};

}  // namespace zevaved_testsupport::detail

#pragma once
// A loopback stand-in for the zevaved cloud service, for tests. It listens on
// 127.0.0.1, optionally speaks TLS with a certificate made at start, answers
// the endpoints the host calls, logs every request and can be told to
// misbehave for the next requests of one method and path.
//
// The service's own rule holds here too: a request without the header
// "X-Zevaved-Protocol: 1" gets 400 with the service's error envelope.
//
// Control endpoints live under "/_standin/", a path the client's request
// rules can never reach: GET and DELETE "/_standin/requests" (the log as JSON,
// or clear it), PUT "/_standin/configuration" (the configuration document)
// and POST "/_standin/faults" (one fault as JSON; see `Fault::from_json`).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevaved_contracts/manifest.h"

namespace zevaved_testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct LoggedRequest {
  std::string method;
  std::string path;   // as sent, without the query
  std::string query;  // the text after "?" as sent; empty when none
  std::string target;  // path and query exactly as sent, "?" included
  HeaderList headers;  // sorted by name, ignoring ASCII case
  std::string body;
  int peer_port = 0;
  std::chrono::steady_clock::time_point received;  // when the stand-in read it

  // The value of a header, its name compared ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string content_type = "application/json";  // empty: no Content-Type
  HeaderList headers;  // sent in this order, repeats included
  std::string body;
};

struct Fault {
  enum class Kind {
    DropBeforeHandling,  // the connection is closed unanswered
    DropAfterHandling,   // the request takes effect, then the connection closes unanswered
    Answer,              // this reply instead of the endpoint's
    Delay,               // the endpoint answers after `delay`
    HoldBeforeHandling,  // waits for `CloudStandIn::release`, then the endpoint answers
    HoldAfterHandling,   // the request takes effect, then the reply waits for `release`
  };
  Kind kind = Kind::Answer;
  Reply reply;
  std::chrono::milliseconds delay{0};

  static Fault drop(bool after_handling = false);
  static Fault answer(Reply reply);
  // 302 to `location` with a JSON body.
  static Fault redirect(std::string location);
  // 200 JSON whose body has exactly `bytes` bytes.
  static Fault body_of_size(std::size_t bytes);
  // `status` with "Retry-After: <seconds>" and an error envelope saying the same.
  static Fault retry_after(int status, int seconds);
  static Fault delay_by(std::chrono::milliseconds delay);
  static Fault hold(bool after_handling = false);
  // {"kind": "drop" | "drop-after" | "answer" | "delay", "status", "contentType",
  //  "headers": [[name, value], ...], "body", "delayMs"}
  static std::expected<Fault, std::string> from_json(std::string_view text);
};

// --- Public catalogue ----------------------------------------------------------
// The catalogue serves a model of published releases: GET
// "/public/skills" (pages of every publication's current release),
// "/public/skills/{pid}", ".../releases/{rid}", ".../manifest" and
// ".../files/{n}" below the API base path. Faults reach these routes like
// any other.

struct PublicFile {
  std::string path;
  std::string contents;
  bool executable = false;
  // Served as the file's `dataBase64` in place of the contents' encoding:
  // bad base64, or the encoding of other bytes.
  std::optional<std::string> data_base64;
};

struct PublicRelease {
  std::string publication_id;
  std::string release_id;
  std::string title = "Skill";
  std::string summary;
  std::string license = "MIT";
  std::string publisher = "Publisher";
  std::optional<std::string> profile_url;
  std::string published_at = "2026-10-24T12:00:00Z";
  // Further members of the release record, as JSON text without braces
  // (such as "\"notes\":\"first\"").
  std::string extra;
  std::vector<PublicFile> files;  // any order; the manifest lists them by path
  std::string validation;         // the manifest answer's `validation`; empty: a conforming block
};

// --- Community catalogue -------------------------------------------------------
// The website's public reads, without protocol header or token: GET
// "/api/community/v1/setups" ("query": the setups whose handle, title or
// summary contain it, ignoring ASCII case, every one for an empty query;
// "limit": setups a page, at most the page size; "cursor"
// "<pages>:<publishedAt>:<handle>": the page after that setup; a page with
// more behind it carries the next such cursor, except that the 20th page
// ends the listing with `truncated`), GET ".../setups/{handle}/references"
// ("revision"; 404 "not_found" for an unknown handle or revision) and GET
// "/api/community/v1/skills" ("limit", "q" in the title ignoring ASCII case,
// "from" "people" or "groups", "cursor" "at-<offset>"). Every answer is well
// formed; malformed ones come from the faults.

struct CommunityReferenceSeed {
  std::string repository;  // "https://github.com/owner/name"
  std::string folder;
  std::string ref;
};

struct CommunitySetupSeed {
  std::string handle;
  std::string display_name;
  std::string summary;
  std::int64_t revision = 1;
  std::int64_t published_at = 1;
  std::vector<CommunityReferenceSeed> references;
  std::string source_hash = std::string(64, 'a');
};

// One directory item; its ids, addresses and time are made up from its place
// in the directory.
struct DirectoryItemSeed {
  bool group = false;
  std::string title;
  std::string summary;
  std::string owner;  // the person's handle, or the group's name
  // A group item's sharer: none for one the group owns; a sharer without a
  // handle is named by `sharer_name` only.
  std::optional<std::string> sharer_name;
  std::optional<std::string> sharer_handle;
};

struct StandInOptions {
  bool tls = false;
  std::uint16_t port = 0;  // 0: any free port
  std::string configuration;  // the /configuration document; a default when empty
};

class CloudStandIn {
 public:
  static std::expected<std::unique_ptr<CloudStandIn>, std::string> start(StandInOptions options = {});
  ~CloudStandIn();
  CloudStandIn(const CloudStandIn&) = delete;
  CloudStandIn& operator=(const CloudStandIn&) = delete;

  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string origin() const;
  std::uint16_t port() const;
  // The certificate the TLS stand-in presents (PEM); empty without TLS.
  const std::string& certificate_pem() const;

  void set_configuration(std::string document);
  // The next `count` requests with exactly this method and path (the full
  // path, "/api/native/v1/..." included) meet the fault instead.
  void add_fault(std::string method, std::string path, int count, Fault fault);
  // While set, every request of the service's routes that meets no fault of
  // its own meets `fault`: the whole service down (a drop) or busy (a 503
  // with Retry-After). None: the service answers again.
  void set_every_request_fault(std::optional<Fault> fault);

  // Adds the release, or replaces the one with the same ids; the release
  // published last is its publication's current release.
  void publish(PublicRelease release);
  // The release record as the catalogue serves it, and its bundle hash.
  static std::string release_json(const PublicRelease& release);
  static std::string bundle_hash(const PublicRelease& release);

  std::vector<LoggedRequest> requests() const;
  void clear_log();

  // Requests that a hold fault keeps waiting now; `release` lets them all go.
  std::size_t held() const;
  void release();

  // --- Accounts, token sets and device sessions --------------------------
  // GET "/account", POST "/auth/refresh" and "/auth/upgrade" (refresh tokens
  // are one-use: a reused one answers 400 "refresh_reused" and ends its
  // session), POST "/devices/{id}/revoke" (with a live access token of that
  // device). An access token is live until expired here or its session ends.

  struct Minted {
    std::string reply;  // the token reply body, as the sign-in endpoints send it
    std::string account_id;
    std::string device_id;
    std::string access_token;
    std::string refresh_token;
  };
  // A new device session of a new account (or of `account_id`), with these
  // scopes; the account is "active".
  Minted mint(std::vector<std::string> scopes, std::string account_id = {});
  // A request as another device sends it (one minted for the account):
  // through this stand-in's own routes over the wire, with that device's
  // access token, the protocol header and, for a write, an idempotency key
  // of its own. `target` is the path under the origin, with its query.
  Reply send_as(const Minted& device, const std::string& method, const std::string& target,
                const std::string& body = {});
  void set_account_status(const std::string& account_id, std::string status);
  // The token is refused with 401 from now on.
  void expire_access_token(const std::string& access_token);
  enum class WrongRotation { SameRefreshToken, OtherFamily, OtherDevice, OtherScopes };
  // The next rotation (refresh or upgrade) answers a token set broken so.
  void rotate_wrongly(WrongRotation how);
  // The session was revoked, or ended by a reused refresh token.
  bool session_ended(const std::string& device_id) const;

  // --- Device-code sign-in ------------------------------------------------
  // POST "/auth/device-requests" opens a request (201: a 40-byte device code,
  // a user code, the issuer's "/native/device" page, interval 5); POST
  // "/auth/device-token" answers 400 "authorization_pending" until the test
  // decides, then the token set (once), "access_denied" or "expired_token".
  // Other codes and 429 come from faults.
  enum class DeviceDecision { Approve, Deny, Expire };
  // False when no request has this user code. An approval opens a new
  // device session of a new account, or of `account_id` when given (another
  // device of that account).
  bool decide_device(const std::string& user_code, DeviceDecision decision, std::string account_id = {});

  // --- Browser sign-in -----------------------------------------------------
  // POST "/auth/requests" opens a request (201: the issuer's
  // "/native/authorize?request=<id>"); the page GET "/native/authorize"
  // (outside the API, as a browser calls it) answers 302 to the request's
  // `redirectUri` with `code`, `iss` and `state`, or with
  // `error=access_denied`, as decided here (approve by default). POST
  // "/auth/token" redeems a code once, with the verifier whose S256
  // challenge the request named and the same `redirectUri`. POST
  // "/auth/upgrade-requests" (with a live access token) opens the same kind
  // of request, whose code "/auth/upgrade" redeems with its verifier.
  // An approval opens a new device session of a new account, or of
  // `account_id` when given (another device of that account).
  enum class BrowserDecision { Approve, Deny };
  void set_browser_decision(BrowserDecision decision, std::string account_id = {});

  // --- Idempotent writes and cloud skills -----------------------------------
  // A write (POST, PUT, PATCH outside "/auth/") with an Idempotency-Key keeps
  // its receipt and reply once an endpoint handled it (a 401 did not); the same key again
  // replays that reply. GET "/operations/{key}" (with a live access token)
  // answers the receipt {operationId, method, path (the full path), status,
  // completedAt, responseAvailable} or 404 "not_found".
  // False when no write used the key.
  bool set_response_available(const std::string& key, bool available);
  // GET "/skills/{id}" (with a live access token) answers this record; an
  // unknown id is 404 "not_found".
  void put_cloud_skill(const std::string& skill_id, std::string record_json);
  // A personal skill record of the account, as the service lists it.
  static std::string cloud_skill_json(const std::string& skill_id, const std::string& account_id,
                                      const std::string& revision_id, std::int64_t version = 1);

  // GET "/skills/{id}/revisions" and "/skills/{id}/conflicts" (with a live
  // access token) answer pages {"items": [...], "nextCursor": ...} of the
  // records added here in order, at most `page_size` items a page; the
  // query "cursor" continues where the page before ended, and the last page
  // has a null cursor. A skill never added to is 404 "not_found".
  void add_revision(const std::string& skill_id, std::string record_json);
  void add_conflict(const std::string& skill_id, std::string record_json);
  void set_page_size(std::size_t items);
  // An accepted revision record of the skill made by the account.
  static std::string revision_json(const std::string& skill_id, const std::string& revision_id,
                                   const std::string& account_id);
  // An open conflict record of the skill with this candidate revision.
  static std::string conflict_json(const std::string& skill_id, const std::string& conflict_id,
                                   const std::string& candidate_revision_id);

  // --- Stored revisions ---------------------------------------------------
  // GET "/skills/{id}/revisions/{rid}" (with a live access token) answers the
  // record of a revision seeded here, ".../manifest" {"manifest": the
  // manifest document, "bundleHash"} and ".../files/{n}" {"dataBase64"} for
  // the manifest's entry n. An unknown revision or file is 404 "not_found".
  //
  // Seeds an accepted revision of the skill, made by the account, from the
  // files of a folder (executable bits kept), and lists its record among the
  // skill's revisions. Returns the bundle hash, or why the folder is no
  // bundle.
  std::expected<std::string, std::string> seed_revision(const std::string& skill_id, const std::string& revision_id,
                                                        const std::string& account_id,
                                                        const std::filesystem::path& folder);
  enum class RevisionFault {
    None,
    OtherBytes,       // file n is sent as other bytes of its size
    UnpaddedBase64,   // file n's Base64 lacks its "=" padding
    LineBreak,        // file n's Base64 holds a line break
    WrongSize,        // file n is sent with one byte more
    WrongDigest,      // the manifest states another SHA-256 for file n (its hashes follow)
    OtherAccount,     // the record names another account as the revision's maker
    Rejected,         // the record's state is "rejected"
    RecordHashDiffers,  // the record states another bundle hash than the manifest's
  };
  // From now on the revision's reads break so; None serves it as seeded.
  void set_revision_fault(const std::string& skill_id, const std::string& revision_id, RevisionFault fault,
                          std::size_t file = 0);

  // --- Change feed and snapshot ---------------------------------------------
  // GET "/sync/changes" (with a live access token) answers pages of the
  // events added here from the query's "cursor", each event's sequence its
  // position from 1 as a decimal string, at most the sync page size a page.
  // GET "/sync/snapshot" pages through the cloud skills put here in id
  // order, every page under one snapshotId and expiresAt; its last page
  // carries the change cursor at the feed's end. A cursor handed out before
  // `expire_cursors` answers 410 "cursor_expired"; an unknown one 400
  // "invalid_cursor". Each account sees its own library only: a skill whose
  // record names another account is left out of the snapshot, its events
  // out of the feed (whose sequences then skip), and GET "/skills/{id}"
  // answers 404 for it.
  void add_event(std::string kind, std::string entity_id, std::optional<std::string> group_id = std::nullopt,
                 std::optional<std::int64_t> version = std::nullopt);
  // The change cursor before the event at this position (0: the start).
  std::string change_cursor(std::size_t position) const;
  // The snapshot's page cursor before the skill at this position.
  std::string snapshot_cursor(std::size_t position) const;
  // Items a feed or snapshot page holds at most (100 at the start).
  void set_sync_page_size(std::size_t items);
  void expire_cursors();
  // Read faults: the next feed or snapshot page hands back the cursor it
  // was asked with as its next one; the snapshot's pages from the next one
  // on carry another snapshotId.
  void repeat_next_cursor();
  void change_snapshot_id();

  // --- Cloud writes ----------------------------------------------------------
  // Through the idempotency store above, for the signed-in account: POST
  // "/uploads" (201 with the session), PUT "/uploads/{id}/files/{n}" (the
  // bytes checked against the session's manifest), POST
  // "/uploads/{id}/finalize" (the new revision and skill, or, on a stale base,
  // the upload kept as a conflict candidate: a revision in state "conflict",
  // an open conflict and 409 "revision_conflict" or "skill_deleted"), GET
  // "/uploads/{id}", PATCH "/skills/{id}" (a stale version: 409
  // "base_mismatch"), POST "/skills/{id}/delete", "/restore", "/resolve",
  // "/skills/{id}/conflicts/{cid}/discard" and "/sync/ack". Every accepted
  // change adds a feed event of its skill.
  //
  // From now on the receipt of a new upload names its path as
  // "/api/native/v1/uploads?creatorDeviceId=<device>" (true) or without the
  // query (false, the start).
  void set_upload_receipt_form(bool names_device);
  // The skill's record as held now; none for an unknown skill.
  std::optional<std::string> cloud_skill(const std::string& skill_id) const;
  // The records of the skill's stored revisions, in the order they were made.
  std::vector<std::string> revision_records(const std::string& skill_id) const;
  // Events of the change feed so far.
  std::size_t event_count() const;
  // Another computer of the account uploads the folder's files as the
  // skill's next revision: accepted, made current one version up, with its
  // "skill.changed" event, so that an upload here made on the version
  // before meets a conflict. The skill's new record, or why there is none.
  std::expected<std::string, std::string> upload_elsewhere(const std::string& skill_id,
                                                           const std::string& revision_id,
                                                           const std::filesystem::path& folder);
  // The ids of the skill's open ("unresolved") conflicts.
  std::vector<std::string> open_conflicts(const std::string& skill_id) const;
  // Another computer settles an open conflict: takes its candidate as the
  // skill's next revision (that id), or discards it. False for no open
  // conflict of that id.
  bool resolve_conflict_elsewhere(const std::string& conflict_id, const std::string& new_revision_id);
  bool discard_conflict_elsewhere(const std::string& conflict_id);

  // --- Hosted publications ----------------------------------------------------
  // Through the idempotency store, for the signed-in account: GET and PUT
  // "/publications/{id}/draft" (a save with `expectedVersion` 0 creates the
  // draft, any other must name the draft's version, else 409
  // "version_conflict"; a title, summary or license out of bounds is 400
  // "invalid_request" naming them in `details.fields`), POST ".../reviews"
  // (201 descriptor; the disclosure counts the draft's stored source
  // revision), ".../publish" (201 release of a review of the current
  // version; the draft turns "published") and ".../withdraw" (200 draft,
  // "withdrawn"). Every accepted write raises the draft's version by one.
  // The seeded revisions' manifest replies carry a conforming validation
  // block.
  //
  // The draft as held now; none before its first save.
  std::optional<std::string> publication_draft(const std::string& publication_id) const;
  // Writes of the publication the service accepted so far.
  std::size_t publication_writes(const std::string& publication_id) const;
  // Another computer saves the draft with this title; false without a draft.
  bool change_draft_elsewhere(const std::string& publication_id, const std::string& title);
  // Who reviews and releases name as the owner.
  void set_publication_owner(std::string display_name, std::optional<std::string> profile_url = std::nullopt);
  // Releases name this publisher instead of the owner (none: the owner).
  void set_release_publisher(std::optional<std::string> display_name);
  // The next publication write is answered so, and kept as its receipt.
  void refuse_next_publication_write(Reply reply);
  // GET "/publications/{id}/address" (404 without a draft) answers the five
  // address members: `draftSlug` the slug the last save asked for (null
  // without one), `slug` the one it was last published under, `setupPublic`
  // true while published and `canonicalUrl` "<origin>/u/owner/skills/<slug>"
  // once published (null before). GET "/account/publications" answers
  // {"items": [...]}: the summary of every publication with a draft, in id
  // order, with the same address members.
  enum class AddressFault {
    None,
    OtherOrigin,          // canonical addresses on another origin
    HandleWithSlash,      // the handle "own/er"
    SetupPublicNull,      // `setupPublic` null
    RepeatedPublication,  // the list holds its first item twice
    DraftSlugUnset,       // `draftSlug` null whatever the last save asked for
  };
  void set_address_fault(AddressFault fault);
  // The list is padded to this many items with published publications of
  // other skills.
  void pad_publication_list(std::size_t items);

  // --- Groups ---------------------------------------------------------------
  // Through the idempotency store, for the signed-in account and device: GET
  // "/account/subscriptions" and "/account/rollouts" (pages of at most the
  // group page size, the query "cursor" continuing), PUT
  // "/groups/{g}/collections/{c}/subscription" (`expectedVersion` must be the
  // current version, 0 for none, else 409 "base_mismatch"; the subscription
  // takes `acceptedReleaseId` and the next version, and the feed a
  // "subscription.changed" event), POST ".../unsubscribe" ({} after it ends
  // the subscription; 404 "not_found" without one) and PUT ".../rollout"
  // (`expectedVersion` must be the device's rollout version, 0 for none;
  // the reply is the rollout at the next version; 404 "not_found" without a
  // subscription). Every write to a revoked group is 409
  // "membership_revoked". Receipts name "/groups/{g}/collections/{c}/
  // accounts/{account}/subscription" or ".../unsubscribe", and
  // ".../devices/{device}/rollout".
  void put_subscription(const std::string& account_id, const std::string& group_id, const std::string& collection_id,
                        const std::string& release_id, std::int64_t version = 1);
  // The service moves the desired release: the next version, and its event.
  bool move_desired_release(const std::string& group_id, const std::string& collection_id,
                            const std::string& release_id);
  // The version moves by `by` without an event.
  bool jump_subscription_version(const std::string& group_id, const std::string& collection_id, std::int64_t by);
  // A "membership.revoked" event of the group; its writes are refused.
  void revoke_membership(const std::string& group_id);
  // The group's owner removes the account: its membership is no longer
  // listed (a private group leaves the directory with it), its subscriptions
  // in the group end, and the group is revoked as above.
  void remove_member(const std::string& group_id);
  void put_rollout(const std::string& account_id, const std::string& device_id, const std::string& collection_id,
                   std::int64_t version, const std::string& desired_release_id);
  // The records as held now.
  std::optional<std::string> subscription(const std::string& group_id, const std::string& collection_id) const;
  std::optional<std::string> rollout(const std::string& device_id, const std::string& collection_id) const;
  // Writes of the collection the service accepted so far.
  std::size_t group_writes(const std::string& group_id, const std::string& collection_id) const;
  // How the group listings (and the group directory's) break from now on: a
  // page of 101 items, a next cursor that repeats or is malformed, a page
  // without `nextCursor`, a next cursor on every page, or members besides
  // `items` and `nextCursor`.
  enum class GroupPageFault {
    None,
    TooManyItems,
    RepeatedCursor,
    BadCursor,
    NoNextCursor,
    EndlessPages,
    ExtraMembers
  };
  void set_group_page_fault(GroupPageFault fault);
  void set_group_page_size(std::size_t items);  // 100 at the start

  // --- Group directory ------------------------------------------------------
  // For the signed-in account: GET "/account/memberships" (its membership
  // {groupId, accountId, role, version, joinedAt} of every group it joined
  // here; the sync snapshot's first page carries them too), "/groups" (the
  // public groups, joined or not, as their seven-member records),
  // "/groups/{g}/collections" ({collectionId, groupId, version, name,
  // description, currentReleaseId}) and ".../collections/{c}/releases" (in
  // publishing order), paged and broken like the group listings above; GET
  // "/groups/{g}" the group's detail (its seven members). An unknown group
  // or collection is 404 "not_found". A collection release published here
  // lists its group and collection. Controls: PUT "/_standin/groups/{g}"
  // {"name", "visibility", "joined" (true when absent)} puts a group, PUT
  // "/_standin/groups-refused" true or false refuses group calls.
  // A group the account joined, as a "member".
  void put_group(const std::string& group_id, const std::string& name, const std::string& visibility = "private");
  // A public group the account has not joined.
  void put_public_group(const std::string& group_id, const std::string& name);
  // The account's role in a joined group; the membership's version moves.
  void set_member_role(const std::string& group_id, const std::string& role);
  void put_collection(const std::string& group_id, const std::string& collection_id, const std::string& name);
  void set_collection_description(const std::string& group_id, const std::string& collection_id,
                                  const std::string& description);
  // A group as another service writes it, each record JSON text served as
  // given: the group's record (its detail, and a directory item when
  // public), the account's membership (its "accountId" naming whoever is
  // signed in) and one listing item per collection, whose record then
  // holds the item's version and current release.
  void put_group_records(const std::string& group_json, const std::string& membership_json,
                         const std::vector<std::string>& collection_jsons);
  // Made-up public groups the account has not joined, until there are this
  // many of them; the directory lists the real public groups beside them.
  void pad_groups(std::size_t items);
  // How the detail breaks from now on.
  enum class GroupDetailFault { None, CapitalisedVisibility, NoVisibility, OtherGroupId, ExtraMember };
  void set_group_detail_fault(GroupDetailFault fault);
  // While true, every group call (under "/groups", and the account's
  // memberships, subscriptions and rollouts) is 403 "forbidden".
  void refuse_group_calls(bool refused);

  // Runs `callback` once while the next request with this method and full
  // path is in flight, before the stand-in handles it.
  void during(std::string method, std::string path, std::function<void()> callback);
  // --- Group shares ----------------------------------------------------------
  // Through the idempotency store, for the signed-in account: POST
  // "/groups/{g}/shares" (201 share record "offered"; the group's copy of
  // the seeded revision is stored as a group skill with its own revision,
  // installed under the name its SKILL.md declares; an unknown revision is
  // 404 "not_found", a share id in use 409 "share_exists"), GET "/groups/{g}/shares?view=mine" ({"items": the
  // account's shares in the group, in creation order}) and POST
  // "/groups/{g}/shares/{s}/withdraw" (the version expected, else 409
  // "version_conflict"; 200 record at the next version, "withdrawn" for
  // "owner"). GET "/groups/{g}/collections/{c}/releases/{r}" answers a
  // release published here and ".../attribution" who owns its skills. The
  // sharer's link is minted on this stand-in's origin.
  enum class ShareFault {
    None,
    CreatedAsOk,        // a create answers 200 instead of 201
    OtherSourceSkill,   // a create names another source skill
    ExtraListKey,       // a listing carries "nextCursor" beside "items"
    OverfullList,       // a listing repeats its first share up to 201 items
    DuplicateItem,      // a listing repeats its first share once
    ForeignProfileUrl,  // sharer links point at another origin
  };
  // From now on shares are served broken so; None serves them as held.
  void set_share_fault(ShareFault fault);
  // Who shares: a display name and a profile handle (none: no link).
  void set_sharer(std::string display_name, std::optional<std::string> handle);
  // The share record as held now; none for an unknown share.
  std::optional<std::string> group_share(const std::string& share_id) const;
  // Shares made in the group so far, withdrawn ones included.
  std::size_t group_share_count(const std::string& group_id) const;
  // The member offers a newer revision: "available" names the next number.
  bool offer_share_update(const std::string& share_id, const std::string& source_revision_id);
  // The group takes the offered revision: its copy is stored as the group
  // skill's next revision and the share's copied one. False without such a
  // share or an offer.
  bool accept_share_update(const std::string& share_id);
  // The share's group copy goes live in a release of the collection.
  bool make_share_live(const std::string& share_id, const std::string& collection_id, const std::string& release_id,
                       std::int64_t sequence);
  // Publishes the collection's next release from the shares' group copies
  // (each made live in it, their manifests and files served) and the
  // group's own skills; it becomes the collection's current release and a
  // subscription that desires another one moves to it, as below. Answers
  // the release record, or none when a share is unknown.
  std::optional<std::string> publish_collection_release(const std::string& group_id, const std::string& collection_id,
                                                        const std::string& release_id,
                                                        const std::vector<std::string>& share_ids,
                                                        const std::vector<std::string>& group_skill_ids = {});
  // The share was made at this time ("createdAt"); false for an unknown share.
  bool set_share_created_at(const std::string& share_id, std::string created_at);

  // --- Collections and their releases ------------------------------------------
  // With a live access token: GET "/groups/{g}/collections/{c}" (the
  // collection record {collectionId, groupId, version, currentReleaseId}),
  // ".../releases/{r}" (the release record of a release published here;
  // releases made from shares are answered with the shares), ".../releases/
  // {r}/skills/{s}/manifest" ({validation, manifest, bundleHash}) and
  // ".../skills/{s}/files/{i}" ({dataBase64} of the manifest's entry i).
  // Anything unknown is 404 "not_found".
  struct ReleaseSkill {
    std::string skill_id;
    std::string revision_id;
    // Served as given: a name other than the one its SKILL.md declares
    // makes the portable-name mismatch.
    std::string install_name;
    // Read through the bundle contract, executable bits kept.
    std::filesystem::path folder;
    // Without a folder: a manifest of these entries whose files are never
    // served, for sizes a download refuses before it asks for any file.
    std::vector<zevaved_contracts::FileEntry> declared;
    // The manifest reply's `validation` as JSON text; empty: a conforming block.
    std::string validation;
  };
  // Publishes the collection's next release (sequence and collection version
  // one up, from 1), its entries ascending by skill id; it becomes the
  // collection's current release, and a subscription to the collection that
  // desires another release moves to it with its "subscription.changed"
  // event. Returns the release record, or why a skill is no bundle.
  std::expected<std::string, std::string> publish_folder_release(const std::string& group_id,
                                                                 const std::string& collection_id,
                                                                 const std::string& release_id,
                                                                 std::vector<ReleaseSkill> skills);
  // Publishes a release as its record (JSON text) gives it: listed and
  // answered as given, each entry's files read from the folder its skill id
  // names. It becomes its collection's current release, whose version stays.
  std::expected<void, std::string> publish_release_record(
      const std::string& release_json, const std::map<std::string, std::filesystem::path>& folders);
  enum class ReleaseFault {
    None,
    OtherBundleHash,      // the skill's manifest reply states another bundle hash
    UpperCaseBundleHash,  // ... its bundle hash in upper case
    OtherBytes,           // the skill's file n is sent as other bytes of its size
    WrongSize,            // ... with one byte more
    UnpaddedBase64,       // ... as Base64 without its "=" padding
    LineBreak,            // ... as Base64 with a line break inside
    StrayBits,            // ... as Base64 whose last symbol carries stray bits
    UnorderedEntries,     // the release lists its entries descending by skill id
  };
  // From now on the release (UnorderedEntries) or its skill is served broken
  // so; None serves it as published. False for an unknown release or skill.
  bool set_release_fault(const std::string& release_id, ReleaseFault fault, const std::string& skill_id = {},
                         std::size_t file = 0);

  // The service's error envelope: {"error": {...}}; `details_json` is the
  // JSON text of `details` (null when empty).
  static std::string error_envelope(std::string_view code, std::string_view message, bool retryable = false,
                                    std::optional<std::int64_t> retry_after_seconds = std::nullopt,
                                    std::string_view details_json = {});
  // A refusal reply with that envelope.
  static Reply refusal(int status, std::string_view code, std::string_view message, bool retryable = false,
                       std::optional<std::int64_t> retry_after_seconds = std::nullopt,
                       std::string_view details_json = {});
  // The 409 refusals of a write that lost a race: "revision_conflict" and
  // "skill_deleted" with the competing revision's ids in `details`,
  // "base_mismatch" with both null.
  enum class Conflict { RevisionConflict, SkillDeleted, BaseMismatch };
  static Reply conflict(Conflict kind, std::string_view candidate_revision_id = {},
                        std::string_view conflict_id = {});

  // --- Community catalogue (above) -----------------------------------------
  // Lists the setup, or replaces the listed revision of its handle (whose
  // references stay readable).
  void put_community_setup(CommunitySetupSeed setup);
  void add_directory_item(DirectoryItemSeed item);
  // Setups a page holds at most (10 at the start).
  void set_community_page_size(std::size_t setups);
  // The setup record as the catalogue sends it.
  static std::string community_setup_json(const std::string& origin, const CommunitySetupSeed& setup);

  // --- The app's release feed ----------------------------------------------
  // GET "/appcast.xml" (outside the API, without protocol header) answers
  // this body as "application/rss+xml" with this status; 404 until set.
  void set_appcast(std::string body, int status = 200);

  struct Impl;

 private:
  // A published release: the directory lists it and the collection's
  // subscription moves to it.
  void released(const std::string& group_id, const std::string& collection_id, const std::string& release_id,
                const std::string& record);
  explicit CloudStandIn(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zevaved_testsupport

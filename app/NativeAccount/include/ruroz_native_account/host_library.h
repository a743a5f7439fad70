#pragma once
// The app's typed front for the host's library methods: app values in, one
// host request each, app values out. Holds only the client (owned by the
// account session, which outlives every facade it hands out); copies are
// free and calls are independent. Calls block their thread (never the GUI
// thread) and pass the client's errors on unchanged. Replies are read
// tolerantly: a missing or mistyped member takes its default.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ruroz_engine_client/engine_client.h"
#include "ruroz_engine_client/host_records.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_native_account/host_github.h"
#include "ruroz_native_account/host_setup.h"
#include "ruroz_native_account/host_updates.h"
#include "ruroz_skill_core/library_discovery.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_skill_core/skill_records.h"
#include "ruroz_skill_core/sync/sync_bundle.h"

namespace ruroz {

class HostLibrary {
 public:
  using Path = std::filesystem::path;

  // What the app remembers of one listed copy to address it later.
  struct Record {
    std::string id;
    std::optional<std::string> revision;     // sent as expectedRevision
    std::optional<std::string> fingerprint;  // sent as expectedFingerprint
    std::optional<std::string> cloudSkillID;
    std::string managed = "none";
    std::optional<TrackedSource> source;
    std::optional<std::string> sourceKind;
    // The project the copy was listed with. The host finds a project's skills
    // only within that project's scope, so every call that addresses the copy
    // names it again.
    std::optional<Path> project;
    // Why the listing holds no text of the copy: the refusal of its
    // "library.read". A copy listed without its text is neither shown nor
    // saved as if it were empty.
    std::optional<EngineError> readError;
    // The copy's folder lies outside the library, reached through a link: a
    // removal takes away the links and leaves the files where they are.
    bool outsideLibrary = false;

    Record saved(std::string newRevision) const;
    bool operator==(const Record&) const = default;
  };

  struct Removed {
    std::string removedID;
    std::string name;
    Date removedAt{};
    std::optional<Path> folder;
    const std::string& id() const { return removedID; }
    bool operator==(const Removed&) const = default;
  };

  struct RevisionEntry {
    std::string id;
    Date savedAt{};
    bool operator==(const RevisionEntry&) const = default;
  };

  struct Text {
    std::string text;
    std::string revision;
    bool operator==(const Text&) const = default;
  };

  // A SKILL.md text the caller already holds, by the SKILL.md path.
  struct Known {
    Date modified{};
    std::string body;
    std::optional<std::string> revision;
  };

  struct Listing {
    std::vector<Skill> skills;
    std::vector<std::string> warnings;
    // How many warnings the listing found, where the reply says: more than
    // `warnings` holds when it cut them short.
    std::optional<std::size_t> warningsFound;
    std::map<std::string, Record> records;  // by the SKILL.md path
    std::vector<std::string> projects;
    // The skills whose texts are still to be read, in the listing's order:
    // where each is in `skills` and the id its entry gave; empty once listed
    // whole.
    struct Unread {
      std::size_t skill;
      std::string id;
    };
    std::vector<Unread> unread;
  };

  // One text of a "library.read" of many skills: the text and its revision,
  // or the refusal of that skill alone.
  struct ReadText {
    std::string text;
    std::optional<std::string> revision;
    std::optional<EngineError> error;
  };

  struct Moved {
    std::optional<Path> folder;
    std::vector<std::string> links;
    bool operator==(const Moved&) const = default;
  };

  struct ImportReview {
    HostReview review;
    SyncBundle bundle;
  };

  enum class SetupContext { repair, move, create };

  using UpdateSource = HostUpdateSource;

  // Which GitHub action failed: reviewing or installing, or setting the token.
  enum class GitHubContext { importing, connecting };

  // A folder of a GitHub repository to review: one the user typed, or one
  // named by a shared skill link. An empty ref is the repository's default.
  struct GitHubSource {
    enum class Kind { repository, sharedLink };
    Kind kind = Kind::repository;
    std::string repository;
    std::string folder;
    std::string ref;

    static GitHubSource fromRepository(std::string repository, std::string folder, std::string ref) {
      return {Kind::repository, std::move(repository), std::move(folder), std::move(ref)};
    }
    static GitHubSource sharedLink(std::string repository, std::string folder, std::string ref) {
      return {Kind::sharedLink, std::move(repository), std::move(folder), std::move(ref)};
    }
    bool operator==(const GitHubSource&) const = default;
  };

  // Why the host refused to update a skill automatically.
  enum class UpdateRefusal {
    noSource,
    managed,
    missingSkillMD,
    invalidFrontMatter,
    fileFolderSwap,
    nonPortableName,
    tooLarge,
    link,
    caseClash,
    other,
  };

  explicit HostLibrary(EngineClient& client) : client_(&client) {}
  EngineClient& client() const { return *client_; }

  // Single skills. Folders come back absent when the reply names none.
  EngineResult<Text> read(const Record& record) const;
  EngineResult<std::string> save(const Record& record, const std::string& text) const;
  EngineResult<void> saveFile(const Record& record, const std::string& path, const std::string& text,
                              const std::optional<std::string>& expectedRevision) const;
  EngineResult<void> setAgents(const Record& record, bool claude, bool codex, const std::optional<Path>& project) const;
  EngineResult<std::optional<Path>> rename(const Record& record, const std::string& name) const;
  // A cloud-linked copy goes through the sync engine, so its cloud copy stays.
  EngineResult<void> remove(const Record& record) const;
  EngineResult<std::vector<Removed>> removed() const;
  EngineResult<std::optional<Path>> restore(const std::string& removedID) const;
  EngineResult<std::optional<Path>> create(const std::string& name, const std::string& description, bool claude,
                                           bool codex, const std::optional<Path>& project) const;
  // The copy lands in the user library, whatever project the record names.
  EngineResult<std::optional<Path>> duplicate(const Record& record, const std::string& name, bool claude,
                                              bool codex) const;
  EngineResult<std::vector<RevisionEntry>> revisions(const Record& record) const;
  EngineResult<std::string> revisionText(const Record& record, const std::string& revisionID) const;
  // operation.apply; the installed folder.
  EngineResult<std::optional<Path>> apply(const HostReview& review) const;

  // Every page of library.list, then library.read for every entry the caller
  // does not hold unchanged (same modification time and a revision).
  EngineResult<Listing> list(const std::optional<Path>& project, const std::map<std::string, Known>& known) const;
  // The first half of list(): every page of library.list, the texts the
  // caller holds unchanged taken in; the others are left in `unread`.
  EngineResult<Listing> listEntries(const std::optional<Path>& project, const std::map<std::string, Known>& known) const;
  // The texts of these listed skills (ids as library.list gave them), in
  // their order, read in as few "library.read" requests as the host's replies
  // allow rather than one each.
  EngineResult<std::vector<ReadText>> readTexts(const std::optional<Path>& project,
                                                const std::vector<std::string>& ids) const;
  // Puts the texts read for the first `texts.size()` skills of `unread` into
  // the listing's skills and records, and takes those skills off `unread`.
  static void takeTexts(Listing& listing, std::vector<ReadText> texts);
  // The ids to read for the first `count` skills of `unread`.
  static std::vector<std::string> unreadIds(const Listing& listing, std::size_t count);

  // The host's review of a folder import, with every reviewed file read back
  // and its bundle hash checked against the host's.
  AppResult<ImportReview> reviewImport(const Path& folder, const std::optional<std::string>& name, bool claude,
                                       bool codex) const;

  EngineResult<HostSetupHealth> setupHealth() const;
  EngineResult<HostSetupRepair> reviewSetupRepair(const std::vector<std::string>& findings) const;
  EngineResult<std::vector<std::string>> applySetupRepair(const HostSetupRepair& repair) const;
  EngineResult<Moved> move(const Record& record, const std::optional<Path>& project,
                           const std::optional<std::string>& name) const;
  EngineResult<LibraryDiscovery> discovery() const;
  // The user's sentence for a failure of the setup, move and create flows.
  static std::string setupMessage(const AppFailure& error, SetupContext context);

  // The changes and installs an interruption left unfinished (recovery.list).
  EngineResult<HostRecovery> recovery() const;
  // Undoes every interrupted change and settles every install that can be
  // settled (recovery.run). Stops, refused, at a path that changed since the
  // interruption: recoveryStop() reads where.
  EngineResult<HostRecovered> runRecovery() const;
  // Moves what is at the path an undo stopped at into the change's kept
  // folder and settles that step (recovery.keepCurrent); a recovery run
  // then undoes the rest.
  EngineResult<std::vector<HostKeptPath>> keepCurrent(const HostRecoveryStop& stop) const;
  // The path a refused recovery run stopped at, when the refusal names one
  // of the listed changes and one of its paths; nothing otherwise.
  static std::optional<HostRecoveryStop> recoveryStop(const EngineError& error, const HostRecovery& recovery);

  // Runs the host's update check of the given skills, or of every tracked
  // skill without `ids`.
  AppResult<HostUpdateCheck> checkUpdates(const std::optional<std::vector<std::string>>& ids) const;
  // The host's last check; absent when none was kept.
  AppResult<std::optional<HostUpdateCheck>> updateStatus() const;
  // A check reply; fails without a whole-second check time.
  static AppResult<HostUpdateCheck> updateCheck(const JSONValue& reply);
  // The host's review of updating the skill from its tracked source, or from
  // `source`, with the three sides of every changed file read back; a side
  // that does not match its size or digest fails the whole review.
  AppResult<HostUpdateReview> reviewUpdate(const Record& record, const std::optional<UpdateSource>& source) const;
  // Applies the review with exactly these choices: the paths to take from
  // upstream, and merged contents (which win over an upstream choice of the
  // same path). Refused without a call when the review expires within a
  // second of `now`. The paths the host changed.
  AppResult<std::vector<std::string>> applyUpdate(const HostUpdateReview& review,
                                                  const std::set<std::string>& useUpstream, const MergedFiles& merged,
                                                  Date now = std::chrono::system_clock::now()) const;

  // The host's review of a GitHub folder, with every reviewed file read back
  // and verified against a pinned commit and the host's bundle hash.
  AppResult<HostGitHubReview> reviewGitHub(const GitHubSource& source, const std::optional<std::string>& name,
                                           bool claude, bool codex) const;
  // Installs exactly the reviewed files; another agent choice, another name
  // or a review about to expire is reviewed again first, pinned to the same
  // commit. The installed folder.
  AppResult<std::optional<Path>> installGitHub(const HostGitHubReview& review, bool claude, bool codex,
                                               const std::optional<std::string>& name) const;
  // The reviewed files as a skill folder inside a new private temporary
  // folder ("zevaved-github-<UUID>"), which the caller removes when done.
  static AppResult<Path> materialize(const HostGitHubReview& review);
  // The login of the host's GitHub token; absent when none is stored.
  EngineResult<std::optional<std::string>> gitHubAccount() const;
  // Hands the token to the host, which checks and keeps it; the login.
  EngineResult<std::string> connectGitHub(const std::string& token) const;
  EngineResult<void> disconnectGitHub() const;

  // The user's sentence for a failure of the GitHub road; `now` decides
  // whether a rate limit's end is still ahead.
  static std::string gitHubMessage(const AppFailure& error, GitHubContext context, Date now);
  // Whether GitHub no longer accepts the host's token.
  static bool needsGitHubReconnect(const AppFailure& error);

  static std::string_view rawValue(UpdateRefusal refusal);
  static std::optional<UpdateRefusal> updateRefusal(std::string_view rawValue);
  static std::optional<UpdateRefusal> updateRefusal(const EngineError& error);
  static std::string_view refusalText(UpdateRefusal refusal);
  // The user's sentence for a failed update check, review or apply; the
  // error's own "sourceKind" overrides `sourceKind`.
  static std::string updateMessage(const AppFailure& error, const std::optional<std::string>& sourceKind);

  // SHA-256 of the bytes, 64 lowercase hexadecimal digits.
  static std::string digest(std::string_view bytes);

  // Runs `operation` on one of the client's threads and blocks the caller
  // until it finishes or `timeout` seconds pass; then timed_out, while the
  // operation runs on: its result goes to `late` (on that thread) when one
  // is given, else it is dropped.
  template <class Operation>
  std::invoke_result_t<Operation> wait(double timeout, Operation operation,
                                       std::function<void(std::invoke_result_t<Operation>)> late = nullptr) const;

  // The mapping tables of listing entries.
  static std::set<std::string> appAgents(const JSONValue& agents);
  static Availability availability(const JSONValue& value);
  static std::optional<TrackedSource> trackedSource(const JSONValue& source);
  static std::optional<std::string> sourceKind(const JSONValue& source);

 private:
  // The params that name one listed copy: its id, and its project when it has one.
  static JSONValue::Object addressing(const Record& record);

  EngineClient* client_;
};

template <class Operation>
std::invoke_result_t<Operation> HostLibrary::wait(double timeout, Operation operation,
                                                  std::function<void(std::invoke_result_t<Operation>)> late) const {
  using Result = std::invoke_result_t<Operation>;
  // Written once by the operation, read by the caller only after a signal;
  // shared, so that a late result has somewhere to go.
  struct Box {
    std::mutex lock;
    std::condition_variable done;
    std::optional<Result> result;
    bool abandoned = false;
    std::function<void(Result)> late;
  };
  auto box = std::make_shared<Box>();
  box->late = std::move(late);
  client_->runAsync([box, operation = std::move(operation)](std::stop_token) mutable {
    Result result = operation();
    {
      std::unique_lock guard(box->lock);
      if (!box->abandoned) {
        box->result.emplace(std::move(result));
        guard.unlock();
        box->done.notify_all();
        return;
      }
    }
    // Exactly one of the caller and `late` has the result.
    if (box->late) box->late(std::move(result));
  });
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout));
  std::unique_lock guard(box->lock);
  if (!box->done.wait_until(guard, deadline, [&] { return box->result.has_value(); })) {
    box->abandoned = true;
    return std::unexpected(EngineError::timedOut());
  }
  return std::move(*box->result);
}

}  // namespace ruroz

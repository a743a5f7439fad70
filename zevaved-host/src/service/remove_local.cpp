// Removing this computer's copy of a synced skill: the skill stops syncing
// here before its folder moves, so that no queued operation of it runs
// against a folder that is gone.
#include <filesystem>

#include "zevaved_contracts/try.h"
#include "zevaved_core/skills/removed_skill.h"
#include "zevaved_host/cloud_sync.h"
#include "zevaved_host/forms.h"
#include "zevaved_host/library.h"
#include "zevaved_host/sync_methods.h"
#include "zevaved_platform/fault.h"

namespace zevaved_host::service {

namespace fs = std::filesystem;
namespace sync = zevaved_core::sync;

std::expected<std::string, RpcError> remove_local(HostState& state, std::string_view cloud_id, const LocalCopy& copy) {
  sync::SyncEngine* engine = ZV_TRY(require_sync_engine(*state.sync));
  ZV_TRY(engine->begin());
  ZV_TRY(engine->require_no_incomplete_journal());
  auto& mappings = engine->partition()->mappings;
  const auto found = mappings.find(std::string(cloud_id));
  if (found == mappings.end())
    return std::unexpected(RpcError(sync::SyncError::local_conflict(std::string(sync::NOT_SYNCED_HERE_TEXT))));
  found->second.enabled = false;
  found->second.status = sync::partition::SkillStatus::Stopped;
  for (auto& op : engine->partition()->queue)
    if (op.skillID == cloud_id) op.blocked = std::string(REMOVED_LOCALLY);
  ZV_TRY(engine->persist());
  zevaved_platform::fault::crash_point(REMOVE_LOCAL_STOPPED_POINT);

  // A failure from here on leaves the skill stopped, which is what the user
  // sees until they try again.
  std::string removed_id;
  if (copy.listed) {
    const library::Library library(copy.library_home, copy.projects, state.sync->engine());
    removed_id = ZV_TRY(library.remove_unsynced(*copy.listed));
  } else {
    // A folder the listing does not show was put in its place by an
    // installation inside the library home (the caller checked), not reached
    // through a link: it is the library's to move.
    const std::string name = file_name_string(copy.folder).value_or(std::string());
    std::error_code ec;
    fs::path home = fs::weakly_canonical(copy.library_home, ec);
    if (ec) home = copy.library_home;
    removed_id = ZV_TRY(state.sync->engine().remove_skill(copy.local_id, name, {}, {home})).removedId;
  }

  // The binding goes with the folder: the local id it named is no longer a
  // skill here (the removed-skills record keeps it for a restore), and a
  // binding left behind would keep claiming the folder's name against an
  // installation of the skill here again.
  if (auto again = mappings.find(std::string(cloud_id)); again != mappings.end()) {
    again->second.status = sync::partition::SkillStatus::RemovedLocally;
    again->second.local.reset();
  }
  ZV_TRY(engine->persist());
  return removed_id;
}

}  // namespace zevaved_host::service

#pragma once
// What the account page's sections ask of the page: each opens one of its
// sheets or its confirmation for a skill or a change. The sections only call
// these; the page holds the item while the sheet shows and clears it when
// the sheet closes.
#include <functional>
#include <optional>

#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/skill.h"

namespace ruroz {

class LibraryModel;

struct AccountPageActions {
  std::function<void(const Skill&)> enroll;                    // the enrolment sheet of a local skill
  std::function<void(const SyncCloudSkill&)> install;          // the destination sheet of a cloud skill
  std::function<void()> showHistory;                           // the history sheet (its history is open)
  std::function<void(const SyncCloudSkill&)> confirmDeletion;  // "Delete from your cloud library?"
  std::function<void(const SyncPendingOperation&)> keepCopy;   // the destination sheet of a preserved change
};

// The local skill a sync state belongs to: the first library skill, in the
// library's order, that the session matches with the state; none otherwise.
std::optional<Skill> localSkill(const PersonalSyncSession& account, const LibraryModel& library,
                                const SyncSkillState& state);

}  // namespace ruroz

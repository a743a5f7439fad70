#pragma once
// What a member approves before a collection is placed on this computer: the
// reviewed release, the subscription it serves, the destination, the agent
// folders and the collection's earlier local state. Never written anywhere.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ruroz_skill_core/group_sync/group_collection.h"
#include "ruroz_skill_core/group_sync/group_local_collection.h"
#include "ruroz_skill_core/group_sync/group_release.h"

namespace ruroz {

class GroupInstallationReview {
 public:
  GroupInstallationReview(GroupReleaseReview content, GroupSubscription subscription,
                          std::filesystem::path destination, std::vector<GroupAgentMapping> agents,
                          std::string parentWitness, std::optional<GroupLocalCollection> previous)
      : content_(std::move(content)),
        subscription_(std::move(subscription)),
        destination_(std::move(destination)),
        agents_(std::move(agents)),
        parentWitness_(std::move(parentWitness)),
        previous_(std::move(previous)) {}
  // From host values, which carry none of the last three: no agent folders,
  // an empty parent witness, no earlier state.
  static GroupInstallationReview presenting(GroupReleaseReview content, GroupSubscription subscription,
                                            std::filesystem::path destination) {
    return {std::move(content), std::move(subscription), std::move(destination), {}, std::string(), std::nullopt};
  }

  const GroupReleaseReview& content() const { return content_; }
  const GroupSubscription& subscription() const { return subscription_; }
  const std::filesystem::path& destination() const { return destination_; }
  const std::vector<GroupAgentMapping>& agents() const { return agents_; }
  const std::string& parentWitness() const { return parentWitness_; }  // empty when none was recorded
  const std::optional<GroupLocalCollection>& previous() const { return previous_; }  // absent on a first placement

 private:
  GroupReleaseReview content_;
  GroupSubscription subscription_;
  std::filesystem::path destination_;
  std::vector<GroupAgentMapping> agents_;
  std::string parentWitness_;
  std::optional<GroupLocalCollection> previous_;
};

}  // namespace ruroz

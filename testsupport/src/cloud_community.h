#pragma once
// The stand-in's community catalogue: the published setups with their
// revisions and the references of each revision, and the public skill
// directory of person and group items. These are the website's public reads:
// no protocol header, no token.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_testsupport::detail {

class CloudCommunity {
 public:
  static bool serves(const LoggedRequest& request);
  std::optional<Reply> answer(const LoggedRequest& request, const std::string& origin);

  void put_setup(CommunitySetupSeed setup);
  void add_directory_item(DirectoryItemSeed item);
  void set_setup_page_size(std::size_t setups);

 private:
  Reply setups_page(const LoggedRequest& request, const std::string& origin) const;
  Reply references(const std::string& handle, const LoggedRequest& request, const std::string& origin) const;
  Reply skills_page(const LoggedRequest& request, const std::string& origin) const;

  mutable std::mutex mutex_;
  // In listing order; a newer revision of a handle replaces the listed one,
  // the older revisions' references stay readable.
  std::vector<CommunitySetupSeed> setups_;
  std::vector<CommunitySetupSeed> older_;
  std::vector<DirectoryItemSeed> items_;
  std::size_t setup_page_size_ = 10;
};

std::string community_setup_json(const std::string& origin, const CommunitySetupSeed& setup);

}  // namespace zevaved_testsupport::detail

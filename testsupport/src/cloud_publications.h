#pragma once
// The stand-in's hosted publications: each publication's draft with its
// version, publish reviews, releases and withdrawal, for the signed-in
// account. The routes run behind the stand-in's idempotency store like every
// other write, so a repeated key replays the first reply and its receipt
// names the full path.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud_writes.h"
#include "zevaved_contracts/json.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_testsupport::detail {

class CloudPublications {
 public:
  // The reply to a publication route; none for other paths.
  // `origin` is the stand-in's own, for canonical addresses.
  std::optional<Reply> answer(const LoggedRequest& request, CloudLibrary& library, const std::string& origin);
  static bool serves(const LoggedRequest& request);

  // The draft as JSON text; none before it was first saved.
  std::optional<std::string> draft(const std::string& publication_id) const;
  // Writes the service accepted for the publication so far.
  std::size_t applied(const std::string& publication_id) const;
  // Another computer saves the draft: a new title and the next version.
  bool change_elsewhere(const std::string& publication_id, const std::string& title);
  void set_owner(std::string display_name, std::optional<std::string> profile_url);
  void set_release_publisher(std::optional<std::string> display_name);
  void refuse_next(Reply reply);
  void set_address_fault(CloudStandIn::AddressFault fault);
  void pad_list(std::size_t items);

 private:
  struct Publication {
    zevaved_contracts::json::Value draft;               // none before the first save
    std::map<std::string, std::int64_t> reviews;        // review id -> the version it reviewed
    std::size_t applied = 0;
    std::optional<std::string> draft_slug;  // asked for by the last save
    std::optional<std::string> slug;        // published under
  };

  Reply save(Publication& publication, const std::string& id, const zevaved_contracts::json::Value& body);
  Reply review(Publication& publication, const zevaved_contracts::json::Value& body, CloudLibrary& library);
  Reply publish(Publication& publication, const std::string& id, const zevaved_contracts::json::Value& body,
                CloudLibrary& library);
  Reply withdraw(Publication& publication, const zevaved_contracts::json::Value& body);
  zevaved_contracts::json::Value attribution(bool release) const;
  // The five address members of a publication, faults applied.
  zevaved_contracts::json::Value address(const std::string& id, const Publication& publication,
                                         const std::string& origin) const;
  Reply listing(const std::string& origin) const;

  mutable std::mutex mutex_;
  std::map<std::string, Publication> publications_;
  std::string owner_ = "Owner";
  std::optional<std::string> owner_url_;
  std::optional<std::string> release_publisher_;
  std::optional<Reply> refusal_;
  std::size_t reviews_made_ = 0;
  CloudStandIn::AddressFault address_fault_ = CloudStandIn::AddressFault::None;
  std::size_t list_padding_ = 0;
};

}  // namespace zevaved_testsupport::detail

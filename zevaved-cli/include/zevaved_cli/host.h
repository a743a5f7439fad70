#pragma once
// The command line's side of the profile's host.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zevaved_cli/options.h"
#include "zevaved_cli/output.h"
#include "zevaved_contracts/json.h"

namespace zevaved_cli::host {

// The process-wide slot holding a copy of the most recent error object that a
// host reply carried during this run. The entry reads it when it prints an
// error in JSON mode ("error"."host"); null is printed when it is empty.
class HostErrorSlot {
 public:
  void set(zevaved_contracts::json::Value error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
  }
  std::optional<zevaved_contracts::json::Value> get() const {
    std::lock_guard lock(mutex_);
    return error_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    error_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<zevaved_contracts::json::Value> error_;
};

extern HostErrorSlot LAST_HOST_ERROR;

// Every command line that the profile's host serves (serve, auth, sync, rpc,
// groups, events, status without --state, apply, roots add, github token,
// library recovery/list/show). It handles or refuses every word sequence it
// is given; it never hands the words back.
CommandResult run_host_command(const std::vector<std::string>& words, const Options& options);

}  // namespace zevaved_cli::host

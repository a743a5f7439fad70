#pragma once
// What each SKILL.md's front matter said when a listing last read it. The
// engine keeps these between listings: the host lists a library of thousands
// of skills again and again, and a file whose status has not changed since
// is not opened and parsed again.
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>

namespace zevaved_core::manage {

// The listing's view of one SKILL.md: its name and summary (or the folder's
// name and "No description yet" when the front matter cannot be read) and
// its last change in milliseconds.
struct SkillHead {
  std::string name;
  std::string summary;
  std::int64_t modified = 0;
};

class SkillHeads {
 public:
  // Starts a listing at `now` (wall clock). Heads the previous listing used
  // can be found; those it did not use are dropped now, so the kept heads
  // are never more than one library's.
  void begin(const timespec& now);

  // The head kept for the file at `path` while `status` (its status now,
  // links followed) is the one it was read with: same device, inode, size,
  // mode, modification and change times. Any write, rename over it, or
  // change of its permissions changes one of them.
  const SkillHead* find(const std::string& path, const struct stat& status);

  // Keeps the head read from `path`, whose open file had `status`, and
  // returns it. A file changed within two seconds before the listing began
  // is not kept: its times might not yet differ from those of a change still
  // to come within the same clock tick.
  const SkillHead& keep(const std::string& path, const struct stat& status, SkillHead head);

 private:
  struct Kept {
    struct stat status;
    SkillHead head;
  };
  std::unordered_map<std::string, Kept> previous_;
  std::unordered_map<std::string, Kept> current_;
  SkillHead unkept_;
  timespec settled_before_{};
};

}  // namespace zevaved_core::manage

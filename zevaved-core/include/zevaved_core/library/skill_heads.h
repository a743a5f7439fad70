#pragma once
// What each SKILL.md's front matter said when a listing last read it. The
// engine keeps these between listings: the host lists a library of thousands
// of skills again and again, and a file whose status has not changed since
// is not opened and parsed again.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zevaved_core::manage {

// The listing's view of one SKILL.md: its name and summary (or the folder's
// name and "No description yet" when the front matter cannot be read) and
// its last change in milliseconds. A kept head's texts lie in the kept
// heads' own memory.
struct SkillHead {
  std::pmr::string name;
  std::pmr::string summary;
  std::int64_t modified = 0;
};

class SkillHeads {
 public:
  SkillHeads();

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
  // What of a file's status tells whether it changed.
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    mode_t mode = 0;
    timespec modified{};
    timespec changed{};
  };
  struct Kept {
    Stamp stamp;
    SkillHead head;
  };
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view path) const noexcept { return std::hash<std::string_view>{}(path); }
  };
  using Table = std::pmr::unordered_map<std::pmr::string, Kept, PathHash, std::equal_to<>>;
  // A listing keeps its heads while it makes many more blocks that live
  // only as long as it runs. Taken from the general heap, the heads would
  // lie among those blocks, and each would keep the pages around it from
  // going back to the system once the listing is done. Their nodes and
  // texts come from pools of their own instead, which a library's heads fill
  // side by side.
  struct Tables {
    std::pmr::unsynchronized_pool_resource memory;
    Table previous{&memory};
    Table current{&memory};
  };
  static Stamp stamp_of(const struct stat& status);
  static bool same(const Stamp& a, const Stamp& b);

  // On the heap, so that the tables keep their memory when the engine moves.
  std::unique_ptr<Tables> tables_;
  SkillHead unkept_;
  timespec settled_before_{};
};

}  // namespace zevaved_core::manage

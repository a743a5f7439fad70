#pragma once
// A scripted public skill directory for the directory browser and view: each
// request takes the next scripted answer, in order, and a held answer waits
// (ignoring the request's stop) until the test lets it go, so that answers
// can be made to arrive late. Plus makers of directory skills and pages.
#include <QSignalSpy>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Directory/skill_directory_browser.h"
#include "ruroz_skill_core/community/community_client.h"
#include "ruroz_skill_core/skill.h"

namespace directory_fixture {

using ruroz::CommunityError;
using ruroz::CommunityFailure;
using ruroz::DirectoryFilter;
using ruroz::DirectoryPage;
using ruroz::DirectorySkill;
using PageResult = std::expected<DirectoryPage, CommunityFailure>;

inline constexpr const char* kPublication = "0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a";
inline constexpr const char* kRelease = "0b0b0b0b-0b0b-4b0b-9b0b-0b0b0b0b0b0b";

inline ruroz::HostedSkillLink release() { return *ruroz::HostedSkillLink::make(kPublication, kRelease); }

// A skill by the person "ana" (display name "Ana Lima"), keyed "s<n>".
inline DirectorySkill person(int n, std::string summary = "") {
  return {"Skill " + std::to_string(n),
          std::move(summary),
          "https://example.com/u/ana/skills/s" + std::to_string(n),
          1000 + n,
          DirectorySkill::Person{"ana", "Ana Lima", "https://example.com/u/ana", release()},
          "s" + std::to_string(n)};
}

// A skill of the group "Team", shared by "@bo" or owned by the group.
inline DirectorySkill groupSkill(int n, bool shared) {
  std::optional<DirectorySkill::Sharer> sharer;
  if (shared) sharer = DirectorySkill::Sharer{"Bo", std::string("bo"), std::string("https://example.com/u/bo")};
  return {"Team skill " + std::to_string(n),
          "",
          "https://example.com/g/team/skills/t" + std::to_string(n),
          2000 + n,
          DirectorySkill::Group{"g1", "Team", "https://example.com/g/team", sharer},
          "t" + std::to_string(n)};
}

// Person skills keyed from `first` on, `count` of them.
inline DirectoryPage page(int first, int count, std::optional<std::string> next = std::nullopt) {
  DirectoryPage p;
  for (int n = first; n < first + count; ++n) p.skills.push_back(person(n));
  p.nextCursor = std::move(next);
  return p;
}

class ScriptedDirectory final : public ruroz::SkillDirectoryService {
 public:
  struct Call {
    std::string query;
    DirectoryFilter filter = DirectoryFilter::everyone;
    std::optional<std::string> cursor;
  };

  // The answer of the next request not yet answered; a held one waits for
  // release().
  void answer(PageResult result, bool held = false) {
    std::lock_guard lock(mutex_);
    answers_.push_back({std::move(result), held});
  }
  // Lets every request held now go; later ones hold again.
  void release() {
    std::lock_guard lock(mutex_);
    ++releases_;
    changed_.notify_all();
  }
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  PageResult skills(const std::string& query, DirectoryFilter filter, const std::optional<std::string>& cursor,
                    std::stop_token) const override {
    std::unique_lock lock(mutex_);
    calls_.push_back({query, filter, cursor});
    if (answers_.empty()) return std::unexpected(CommunityError::invalidResponse());
    Scripted next = std::move(answers_.front());
    answers_.pop_front();
    if (next.held) {
      ++waiting_;
      const std::size_t before = releases_;
      changed_.wait(lock, [&] { return releases_ != before; });
      --waiting_;
    }
    return std::move(next.result);
  }

 private:
  struct Scripted {
    PageResult result;
    bool held = false;
  };
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::deque<Scripted> answers_;
  mutable std::vector<Call> calls_;
  mutable std::size_t waiting_ = 0;
  std::size_t releases_ = 0;
};

// Waits until the browser has settled `count` loads since the spy began.
inline bool settled(QSignalSpy& spy, int count = 1) {
  while (spy.count() < count)
    if (!spy.wait(10'000)) return false;
  return true;
}

inline std::vector<std::string> keys(const ruroz::SkillDirectoryBrowser& browser) {
  std::vector<std::string> out;
  for (const auto& s : browser.skills()) out.push_back(s.key);
  return out;
}

}  // namespace directory_fixture

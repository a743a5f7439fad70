// The groups flag the host learns from the service's configuration reaches
// the signed-in sync engine, and losing groups cancels group work in flight.
#include "sync_fixture.h"
#include "zevaved_host/availability.h"

namespace zevaved_host::testing {
namespace {

class GroupsFlag : public SignedInHost {
 protected:
  void SetUp() override {
    SignedInHost::SetUp();
    if (HasFatalFailure()) return;
    shared->fetch_configuration = [this]() -> std::expected<service::ConfigurationAnswer, zevaved_core::sync::SyncError> {
      if (down) return std::unexpected(zevaved_core::sync::SyncError::transport("down"));
      return service::ConfigurationAnswer{
          200, std::string(R"({"apiVersion":1,"minimumClientProtocol":1,"features":)") +
                   (offered ? R"(["groups"]})" : "[]}")};
    };
  }
  bool offered = false;
  bool down = false;
};

TEST_F(GroupsFlag, TheEngineFollowsTheServiceAndOnlyLosingGroupsMovesItsGeneration) {
  struct Step {
    bool offered, down;
    bool available;
    std::uint64_t raised;  // how far the generation moved in this step
  };
  const Step steps[] = {
      {true, false, true, 0},   // gaining groups cancels nothing
      {true, true, true, 0},    // an unreadable configuration keeps the flag
      {false, false, false, 1},
      {false, false, false, 0},  // still without groups: nothing more
      {true, false, true, 0},
      {false, false, false, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << "offered " << s.offered << " down " << s.down);
    offered = s.offered;
    down = s.down;
    shared->advance_clock(std::chrono::seconds(600));
    const std::uint64_t before = engine().generation();
    {
      auto state = shared->lock_state();
      service::refresh_groups_availability(*shared, *state);
    }
    EXPECT_EQ(engine().groups_available(), s.available);
    EXPECT_EQ(engine().generation() - before, s.raised);
  }
}

}  // namespace
}  // namespace zevaved_host::testing

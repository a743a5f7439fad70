// The entry of every module's GoogleTest program: GoogleTest's own, plus a
// closing line when tests ran, every one of them was skipped and nothing
// failed. CTest counts a suite as skipped by that line alone: GoogleTest's
// summary "[  PASSED  ] 0 tests." stands in the output of a suite whose only
// test failed too, so it cannot tell a skipped suite from a failed one.
#include <gtest/gtest.h>

#include <cstdio>

#include "zevaved_testsupport/private_home.h"

namespace {

class EverySkipped : public testing::EmptyTestEventListener {
  void OnTestProgramEnd(const testing::UnitTest& unit) override {
    if (unit.Passed() && unit.successful_test_count() == 0 && unit.skipped_test_count() > 0) {
      std::printf("%s\n", ZEVAVED_EVERY_TEST_SKIPPED);
      std::fflush(stdout);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: no test may reach the real user's home.
  const zevaved_testsupport::PrivateHome home;
  if (home.path().empty()) {
    std::fprintf(stderr, "cannot make the tests' own home folder\n");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new EverySkipped);
  return RUN_ALL_TESTS();
}

// Suites with known verdicts, for the test of how CTest counts a suite.
#include <gtest/gtest.h>

TEST(LoneFailure, Fails) { EXPECT_EQ(1, 2) << "this suite's only test fails on purpose"; }

TEST(EverySkipped, First) { GTEST_SKIP() << "skipped on purpose"; }
TEST(EverySkipped, Second) { GTEST_SKIP() << "skipped on purpose"; }

TEST(SkippedAndFailed, Skipped) { GTEST_SKIP() << "skipped on purpose"; }
TEST(SkippedAndFailed, Fails) { FAIL() << "fails on purpose"; }

TEST(SkippedAndPassed, Skipped) { GTEST_SKIP() << "skipped on purpose"; }
TEST(SkippedAndPassed, Passes) { SUCCEED(); }

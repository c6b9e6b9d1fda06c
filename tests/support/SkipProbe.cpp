// A test program for the test support's own test of how skips are counted:
// one case passes, one skips (unless KORVANE_PROBE_NO_SKIP is set) and one
// fails when KORVANE_PROBE_FAIL is set.
#include <QtGlobal>
#include <gtest/gtest.h>

TEST(SkipProbe, Passes) { SUCCEED(); }

TEST(SkipProbe, Skips)
{
    if (!qEnvironmentVariableIsSet("KORVANE_PROBE_NO_SKIP"))
        GTEST_SKIP() << "the probe's tool is missing";
}

TEST(SkipProbe, FailsWhenAsked) { EXPECT_FALSE(qEnvironmentVariableIsSet("KORVANE_PROBE_FAIL")) << "asked to fail"; }

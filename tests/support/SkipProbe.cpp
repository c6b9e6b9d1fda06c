// A test program for the test support's own tests. Of how skips are counted:
// one case passes, one skips (unless KORVANE_PROBE_NO_SKIP is set) and one
// fails when KORVANE_PROBE_FAIL is set. Of the display a test is given: one
// case says it and the platform (run alone, by its name).
#include <QGuiApplication>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

TEST(SkipProbe, Passes) { SUCCEED(); }

TEST(SkipProbe, Skips)
{
    if (!qEnvironmentVariableIsSet("KORVANE_PROBE_NO_SKIP"))
        GTEST_SKIP() << "the probe's tool is missing";
}

TEST(SkipProbe, FailsWhenAsked) { EXPECT_FALSE(qEnvironmentVariableIsSet("KORVANE_PROBE_FAIL")) << "asked to fail"; }

TEST(SkipProbe, DISABLED_SaysItsDisplay)
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::printf("display=%s wayland=%s platform=%s\n", display ? display : "-", wayland ? wayland : "-",
                qPrintable(QGuiApplication::platformName()));
}

// Test entry: a fresh environment per test; a QApplication when a display is
// there (GUI tests under Xvfb), else a core application on the offscreen platform.
#include "TestEnv.h"

#include <QApplication>
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <memory>

namespace TestEnv {
void Install();
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    TestEnv::Install();
    std::unique_ptr<QCoreApplication> app;
    if (std::getenv("DISPLAY") || std::getenv("QT_QPA_PLATFORM"))
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    // Tests see the user's locale as a real run would; number text must not depend on it.
    std::setlocale(LC_ALL, "");
    return RUN_ALL_TESTS();
}

// Test entry: a fresh environment per test and a QApplication, on Xvfb for GUI
// tests and on the offscreen platform otherwise.
#include "Prompt.h"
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
    // Without a display, widgets still work on the offscreen platform.
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // As in the preview host: a web view may be created by any test.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // No test may wait on a modal box: unless a test installs its own, every
    // message box answers its default button at once.
    SetPromptService(std::make_shared<TScriptedPrompt>());
    // Tests see the user's locale as a real run would; number text must not depend on it.
    std::setlocale(LC_ALL, "");
    return RUN_ALL_TESTS();
}

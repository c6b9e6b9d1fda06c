// Test entry: a fresh environment per test and a QApplication, on Xvfb for GUI
// tests and on the offscreen platform otherwise.
#include "Prompt.h"
#include "TestEnv.h"

#include <QApplication>
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace TestEnv {
void Install();
}

namespace {

// A program run whole (the GUI tests) is one CTest test: a case in it that
// skips would leave it "Passed". The skipped cases are said again at the end
// with their reasons; with KORVANE_SKIP_EXIT_CODE set, a run that skipped
// some and failed none ends with that code, which CTest counts as skipped;
// KORVANE_SKIP_LOG names a file that collects every skip of a test run.
class TSkipReport : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        const ::testing::TestResult* result = info.result();
        if (!result->Skipped())
            return;
        std::string why;
        for (int i = 0; i < result->total_part_count(); ++i) {
            const ::testing::TestPartResult& part = result->GetTestPartResult(i);
            if (part.skipped()) {
                why = part.message();
                break;
            }
        }
        // Older releases put "Skipped" on the first line of the message.
        if (why.rfind("Skipped\n", 0) == 0)
            why.erase(0, 8);
        for (char& c : why)
            if (c == '\n' || c == '\r')
                c = ' ';
        if (why.empty())
            why = "(no reason given)";
        Skipped.push_back(std::string(info.test_suite_name()) + "." + info.name() + ": " + why);
    }

    void OnTestProgramEnd(const ::testing::UnitTest&) override
    {
        if (Skipped.empty())
            return;
        std::string text;
        for (const std::string& s : Skipped)
            text += "SKIPPED " + s + "\n";
        std::fprintf(stdout, "Skipped, and why:\n%s", text.c_str());
        std::fflush(stdout);
        if (LogFile.empty())
            return;
        std::string lines;
        for (const std::string& s : Skipped)
            lines += Program + " " + s + "\n";
        // One write on an appending file: lines of tests that end together do not mix.
        const int fd = ::open(LogFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (::write(fd, lines.data(), lines.size()) < 0)
                std::perror(LogFile.c_str());
            ::close(fd);
        }
    }

    std::vector<std::string> Skipped;
    std::string Program;
    std::string LogFile;
};

// The variable's value, taken out of the environment: programs a test starts
// (itself with a filter, as a child) report to their parent, not to CTest.
std::string takeEnv(const char* name)
{
    const char* v = std::getenv(name);
    std::string out = v ? v : "";
    ::unsetenv(name);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    auto* skips = new TSkipReport;  // owned by the listener list
    skips->Program = argc > 0 ? std::string(argv[0]).substr(std::string(argv[0]).rfind('/') + 1) : std::string();
    skips->LogFile = takeEnv("KORVANE_SKIP_LOG");
    const std::string skipCode = takeEnv("KORVANE_SKIP_EXIT_CODE");
    ::testing::UnitTest::GetInstance()->listeners().Append(skips);
    TestEnv::Install();
    // A display is the test's own (run-gui's Xvfb, named in KORVANE_TEST_DISPLAY),
    // never the user's desktop: there the clipboard, the tray and the windows
    // are the user's, and another program may own the selection a test sets.
    const char* own = std::getenv("KORVANE_TEST_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    if (!own || !display || std::string(own) != display) {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        // Widgets still work on the offscreen platform, whichever one the
        // desktop's session names.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // As in the preview host: a web view may be created by any test.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // No test may wait on a modal box: unless a test installs its own, every
    // message box answers its default button at once.
    SetPromptService(std::make_shared<TScriptedPrompt>());
    // Tests see the user's locale as a real run would; number text must not depend on it.
    std::setlocale(LC_ALL, "");
    const int rc = RUN_ALL_TESTS();
    if (rc == 0 && !skips->Skipped.empty() && !skipCode.empty())
        return std::atoi(skipCode.c_str());
    return rc;
}

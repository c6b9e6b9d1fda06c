// Every test runs in its own temporary HOME, XDG folders, registry folder and
// drive root, so no test sees another's settings or files.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace TestEnv {
// The folder of the running test; everything the test writes lives below it.
QString Root();
QString Home();
QString RegistryDir();
QString DriveRoot();
// Ends the processes the test started that nothing of it owns any more
// (started detached, or by a program that has ended); each test's end does it too.
void EndDetachedChildren();
// For the test support's own test: called once the processes being ended
// were asked to end, before they are waited for (empty: nothing).
void SetAfterAskingToEnd(std::function<void()> hook);
// Saves a screenshot of a widget (the whole screen when null) under
// KORVANE_SCREENSHOT_DIR, prints and returns its path.
QString SaveScreenshot(QWidget* widget, const QString& name);
} // namespace TestEnv

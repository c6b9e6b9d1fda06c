// The sample project command's work, callable in-process (a test drives the dialog it opens).
#pragma once

#include <QStringList>

inline constexpr char SampleProjectUsage[] = "usage: sample_project DIR\n       sample_project --show PROJECT [--libdir DIR]";

// args without the program name, in a running application; the exit code.
int SampleProjectRun(const QStringList& args);

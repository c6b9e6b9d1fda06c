// The print command's work, callable in-process (a test registers its own page kinds first).
#pragma once

#include <QStringList>

// args without the program name; the exit code.
int QzprintRun(const QStringList& args);

// Starting a program or opening a file, as the shell does.
#pragma once

#include <QString>
#include <QStringList>

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

// Results at or below 32 are errors, with the shell's values.
constexpr intptr_t SE_ERR_FNF = 2;
constexpr intptr_t SE_ERR_PNF = 3;
constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr intptr_t SE_ERR_NOASSOC = 31;

// Starts file when it is an executable program, with parameters split as a
// Windows command line (SplitCommandLine) and the working folder dir (the
// current one when empty), without waiting for it. A folder or another file
// is opened with the desktop's handler (xdg-open). The verb "runas" has no
// elevation here and starts the program like the default verb; "open" and an
// empty verb are the default. Returns a value above 32 on success.
intptr_t ShellExecute(const QString& verb, const QString& file, const QString& parameters = QString(),
                      const QString& dir = QString(), int showCmd = SW_SHOWNORMAL);

// A Windows command line into its arguments: blanks separate, double quotes
// group ("" inside quotes is one quote), 2n backslashes before a quote are n
// backslashes, 2n+1 escape the quote.
QStringList SplitCommandLine(const QString& commandLine);

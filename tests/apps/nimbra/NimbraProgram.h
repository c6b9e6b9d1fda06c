// nimbra installed and run as a user runs it, for the tests under Xvfb:
// the program folder as an installation lays it out, its settings pointing
// at a korvane-cloud of the test, and the sign-in by the scan code on the screen.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <gtest/gtest.h>

class CloudProcess;
class QProcess;

// The main window's caption.
extern const QString NimbraCaption;

// Copies nimbra, regsvr and the shell extension into a program folder below
// the test's root and writes the settings for cloud; the folder (with a
// final "/"), empty when a copy failed.
QString InstallNimbra(const CloudProcess& cloud);
// Chooses the user's cloud folder as an earlier sign-in would have; the folder.
QString ChooseCloudFolder(const QString& userId);
// The environment nimbra runs in: a fast work tick.
QProcessEnvironment NimbraEnvironment();
// Starts the installed program in that environment, its output passed on.
bool StartNimbra(QProcess& nimbra, const QString& programDir);
// Sends the close message (as the updater does) and waits for a clean end.
::testing::AssertionResult CloseNimbra(QProcess& nimbra);
// The scan-login address in the QR code on the screen; empty while none is shown.
QString ScanAddressOnScreen();
// Reads the scan code off the login window, confirms it for user as a phone
// would and waits for the login window to go. With a name, a screenshot of
// the login window is kept.
::testing::AssertionResult SignInByScanCode(const CloudProcess& cloud, const QString& user,
                                            const QString& screenshot = QString());
// The program's log of today, as text.
QString ProgramLog(const QString& programDir);

// nimbra installed and run as a user runs it, for the tests under Xvfb:
// the program folder as an installation lays it out, its settings pointing
// at a korvane-cloud of the test, and the sign-in by the scan code on the screen.
#pragma once

#include "CloudProcess.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <gtest/gtest.h>

// The main window's caption.
extern const QString NimbraCaption;

// korvane-cloud with one user, and nimbra started and signed in as that user.
struct TNimbraRun {
    CloudProcess Cloud;
    QProcess Nimbra;
    QString UserId;
    QString ProgramDir;  // with a final "/"
    QString Root;        // the cloud folder, chosen at an earlier sign-in

    // Starts the service, adds the user, installs and starts the program and
    // signs in by reading the scan code off the login window and confirming
    // it as a phone would. With a name, a screenshot of the login window is kept.
    ::testing::AssertionResult Start(const QString& user, const QString& loginScreenshot = QString());
};

// The environment nimbra runs in: a fast work tick, a short settle time for uploads.
QProcessEnvironment NimbraEnvironment();
// Sends the close message (as the updater does) and waits for a clean end.
::testing::AssertionResult CloseNimbra(QProcess& nimbra);
// The program's log of today, as text.
QString ProgramLog(const QString& programDir);

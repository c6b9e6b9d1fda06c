// A korvane-cloud with its upgrade service, the client's upgrade settings
// pointing at it (address, public key, temporary folder), a window that
// collects the thread's notices, and helpers to publish packages.
#pragma once

#include "CloudProcess.h"
#include "LogUtils.h"
#include "OnlineUpgrade.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

struct TNotice {
    QString Text;
    LPARAM AllDone = 0;
};

// Every log record, kept for the test to read.
class TCaptureLog : public TLogServerBase {
public:
    TCaptureLog() : TLogServerBase(llAll) {}
    int Add(const QString& UserID, const QString& Action, const QString& Msg) override;
    QStringList Lines();

private:
    std::mutex FLock;
    QStringList FLines;
};

class UpgradeFixture {
public:
    // Starts the cloud and writes the settings; Ok() tells whether that worked.
    UpgradeFixture();
    ~UpgradeFixture();

    bool Ok() const { return FOk; }
    CloudProcess& Cloud() { return FCloud; }
    // The service address as the client's setting holds it.
    QString ServiceSetting() const;
    QString PublicKey() const { return FPublicKey; }
    // The folder that plays the program folder (holds the updater).
    QString ProgramFolder() const { return FProgramFolder; }
    QString WorkDir() const;

    // Publishes content as fileName; returns the file's relative path.
    QString Publish(const QString& classify, const QString& name, const QString& version, const QString& fileName,
                    const QByteArray& content);
    // A thread on these settings, reporting to the notice window.
    std::unique_ptr<TOnlineUpGradeThread> NewThread();
    // One check: wakes the thread and waits for its cycle to end and, when
    // expectReport, for a new notice. False on time-out.
    bool RunCheck(TOnlineUpGradeThread& thread, bool expectReport);

    std::vector<TNotice> Notices();
    HWND NoticeWindow() const { return FWindow->Handle(); }
    // Object-store GETs the cloud has seen.
    int GetCount();
    // Requests of one service method the cloud has seen.
    int CallCount(const QString& method);
    // Overwrites the stored object of content with as many other bytes.
    bool TamperStoredObject(const QByteArray& content);
    std::shared_ptr<TCaptureLog> Log() const { return FLog; }

private:
    bool FOk = false;
    CloudProcess FCloud;
    QString FPublicKey;
    QString FProgramFolder;
    std::unique_ptr<TWindowHandle> FWindow;
    std::mutex FLock;
    std::vector<TNotice> FNotices;
    std::shared_ptr<TCaptureLog> FLog;
};

QByteArray FileBytes(const QString& fileName);
// The raw Ed25519 public key of a 32-byte private seed.
QByteArray Ed25519PublicOf(const QByteArray& seed);
void WriteBytes(const QString& fileName, const QByteArray& data);

// A korvane-cloud process for one test: its own data folder below the test's
// temporary root, a free loopback port, request recording on.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

#include <functional>

class QProcess;

// The process p starts ends with the test that started it (SIGKILL when its
// thread ends): a test that times out or crashes leaves nothing running.
// also: more to do in the child before its program starts.
void EndsWithTest(QProcess& p, std::function<void()> also = {});

// Letters, digits and the bytes in keep stay; every other byte becomes "%XX"
// (the tests' own form encoding, apart from the service's).
std::string PercentEncoded(const std::string& value, const char* keep = "");

class CloudProcess {
public:
    // dataDir: the service's data folder; empty: one below the test's root.
    explicit CloudProcess(const QString& dataDir = QString());
    ~CloudProcess();
    CloudProcess(const CloudProcess&) = delete;
    CloudProcess& operator=(const CloudProcess&) = delete;

    // Options added to the serve command line (limits), for the next Start.
    void SetServeOptions(const QStringList& options) { FServeOptions = options; }
    // Whether the service records the requests it gets (it does unless told).
    void SetRecord(bool record) { FRecord = record; }
    // The open-file limits (soft, hard) the service starts with, for the next
    // Start; 0 keeps the test's own.
    void SetOpenFileLimit(long soft, long hard)
    {
        FFilesSoft = soft;
        FFilesHard = hard;
    }
    // Starts the service and waits until it answers; false when it does not.
    bool Start();
    // Stops it (SIGTERM) and waits for it to end.
    void Stop();
    // Ends it at once (SIGKILL), as a crash or a power cut would, and waits.
    void Kill();

    int Port() const { return FPort; }
    // The service's process id, 0 when it does not run.
    qint64 Pid() const;
    QString BaseUrl() const;
    // The remote file service address, without a final "/".
    QString RfsUrl() const;
    QString DataDir() const { return FDataDir; }

    // Runs an admin command on the same data folder; returns its standard output.
    QByteArray Admin(const QStringList& args, int* exitCode = nullptr) const;
    // Creates a user (when missing) and a token for it.
    QString UserToken(const QString& name) const;
    // The raw body of the newest recorded request of a method.
    QByteArray LastBody(const QString& method) const;
    QByteArray LastHeaders(const QString& method) const;
    void SetFault(const QString& method, const QString& kind, const QString& arg = QString(), int times = 0) const;

    static QString Binary();

private:
    QString FDataDir;
    QStringList FServeOptions;
    bool FRecord = true;
    long FFilesSoft = 0, FFilesHard = 0;
    std::unique_ptr<QProcess> FProc;
    int FPort = 0;
};

/*
 * File, waiting and upload helpers shared by the tests. An upload writes its content to a scratch
 * file first, because the HTTP transfer reads from a file.
 */
#include "NimbraTestSupport.h"

#include "HttpFileTransfer.h"
#include "RFSServiceClient.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

void WriteTestFile(const QString& name, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(name).absolutePath());
    QFile f(name);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
}

QByteArray ReadTestFile(const QString& name)
{
    QFile f(name);
    // The marker keeps a file that cannot be opened distinct from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool WaitUntil(const std::function<bool()>& pred, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!pred()) {
        // The condition gets one last check after the deadline, so it runs at least once even with
        // 0 ms. A predicate that is always false makes this a pause that still processes Qt
        // events.
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

int32_t PutRemoteFile(IRFSService& rfs, const QString& token, const QString& path, const QByteArray& content,
                      const QString& scratch)
{
    WriteTestFile(scratch, content);
    const QByteArray md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5);
    // A save on top of the version the other device sees.
    auto list = rfs.GetFileList(token, path, 0, 0);
    // Points into list, which must stay alive until StartUpload has read DataVer.
    const TFileIndex* cur = list ? list->Find(path) : nullptr;
    auto info = rfs.StartUpload(token, path, QString::fromLatin1(md5.toHex()), content.size(), cur ? cur->DataVer : 0, 0);
    // When StartUpload already reports Finished, no content is sent.
    if (!info->Finished) {
        if (!HttpPutFileAs(info->Url, scratch, 0, nullptr, QString(), QString::fromLatin1(md5.toBase64()), QString()))
            return -1;
        info = rfs.CompleteUpload(token, path, info->ReqId, 0);
    }
    return info->DataVer;
}

// Small file and digest helpers of the client's tests, and the upload of a
// file the way another device of the same account puts it on the service.
#pragma once

#include "HttpFileTransfer.h"
#include "RFSServiceClient.h"
#include "TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QThread>
#include <QFileInfo>
#include <QMap>
#include <gtest/gtest.h>

namespace ClientTest {

inline QString md5Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

inline QString md5Base64(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toBase64());
}

// Creates the folders on the way.
inline void writeFile(const QString& name, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(name).absolutePath());
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// "<missing>" when the file cannot be read.
inline QByteArray readFile(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every entry below folder as its path from there, "/" after a folder, sorted.
inline QStringList entriesBelow(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.next());
        out << fi.filePath().mid(folder.size()) + (fi.isDir() ? QStringLiteral("/") : QString());
    }
    out.sort();
    return out;
}

// Every file below root by cloud path, with its content (hidden ones too).
inline QMap<QString, QByteArray> filesBelow(const QString& root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        out.insert(f.mid(root.size()), readFile(f));
    }
    return out;
}

// The files the service holds for token, with their contents.
inline QMap<QString, QByteArray> remoteFilesOf(IRFSService& rfs, const QString& token)
{
    QMap<QString, QByteArray> out;
    auto list = rfs.GetFileList(token, QStringLiteral("/"), 0, 0);
    for (int i = 0; list && i < list->Count(); ++i) {
        const TFileIndex* r = list->Items(i);
        if (r->IsDir())
            continue;
        const QString file = TestEnv::Root() + QStringLiteral("/fetched.bin");
        QFile::remove(file);
        out.insert(r->Path, DownloadFileEx(rfs.GetDownLoadUrl(token, r->Path, 0), file, false, nullptr, 0)
                                ? readFile(file)
                                : QByteArray("<failed>"));
    }
    return out;
}

// The files of a service's objects folder that hold these bytes.
inline QStringList objectsHolding(const QString& dataDir, const QByteArray& bytes)
{
    QStringList out;
    QDirIterator it(dataDir + QStringLiteral("/objects"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (QFileInfo(f).size() == bytes.size() && readFile(f) == bytes)
            out << f;
    }
    return out;
}

// The version the service holds of path now; 0 when it holds none.
inline int32_t remoteVersion(IRFSService& rfs, const QString& token, const QString& path)
{
    auto list = rfs.GetFileList(token, path, 0, 0);
    const TFileIndex* cur = list ? list->Find(path) : nullptr;
    return cur ? cur->DataVer : 0;
}

// Puts content at path as another device would, a save on top of the
// version it sees; the file's new version. While another upload's body of
// the file is arriving the service says so, and the device asks again.
inline int32_t putRemoteFile(IRFSService& rfs, const QString& token, const QString& path, const QByteArray& content)
{
    const QString file = TestEnv::Root() + QStringLiteral("/other-device.bin");
    writeFile(file, content);
    auto info =
        rfs.StartUpload(token, path, md5Hex(content), content.size(), remoteVersion(rfs, token, path), 0);
    for (int tries = 0; info->Code != 0 && !info->Finished && info->Url.isEmpty() && tries < 100; ++tries) {
        QThread::msleep(100);
        info = rfs.StartUpload(token, path, md5Hex(content), content.size(), remoteVersion(rfs, token, path), 0);
    }
    if (!info->Finished) {
        EXPECT_TRUE(HttpPutFileAs(info->Url, file, 0, nullptr, QString(), md5Base64(content), QString()));
        info = rfs.CompleteUpload(token, path, info->ReqId, 0);
    }
    return info->DataVer;
}

} // namespace ClientTest

#include "FileIndexFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TFileIndexFixture::TFileIndexFixture(const QString& base, const QString& rootText)
    : FRoot(base + QStringLiteral("/Cloud")), FDb(std::make_unique<TLocalFileDb>(UserId))
{
    QDir().mkpath(FRoot);
    FDb->SetUserEnv(QStringLiteral("Rootdir"), rootText.isEmpty() ? FRoot + QLatin1Char('/') : rootText);
}

QString TFileIndexFixture::LocalPath(const QString& cloudPath, bool create) const
{
    const QString path = FRoot + cloudPath;
    if (create) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write("content");
    }
    return path;
}

void TFileIndexFixture::SetRow(const QString& cloudPath, int state, const char* metaData)
{
    TFileIndex index;
    index.Path = cloudPath;
    index.DataVer = 1;
    index.Size = 7;
    index.DataTag = state;
    FDb->UpdateFileIndex(cloudPath, index);
    if (metaData)
        FDb->SetFileMetaData(cloudPath, QString::fromUtf8(metaData));
}

void TFileIndexFixture::SetState(const QString& cloudPath, int state) { FDb->SetFileState(cloudPath, 1, state); }

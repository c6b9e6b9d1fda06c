/*
 * Builds a cloud root on disk and fills the index through the client's own database class, so that
 * a test decides for each cloud path whether it has a row, a local file, both or neither. The
 * constructor opens the database and records the root before a row can be written. Also draws
 * small labelled pictures.
 */
#include "FileIndexFixture.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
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
    // Asks for the pointer, not the text: "" is still written as metadata, while nullptr makes no
    // call.
    if (metaData)
        FDb->SetFileMetaData(cloudPath, QString::fromUtf8(metaData));
}

void TFileIndexFixture::SetState(const QString& cloudPath, int state) { FDb->SetFileState(cloudPath, 1, state); }

QByteArray TestPng(int w, int h, QColor c, const QString& label)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setPen(QPen(c, 3));
    // For w = 100 the right edge falls at 4 + 91 = 95, the w - 5 where the diagonal ends.
    p.drawRect(4, 4, w - 9, h - 9);
    p.drawLine(4, 4, w - 5, h - 5);
    QFont f;
    f.setPixelSize(std::max(10, h / 6));
    p.setFont(f);
    p.drawText(QRect(0, 0, w, h), Qt::AlignCenter, label);
    p.end();
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return out;
}

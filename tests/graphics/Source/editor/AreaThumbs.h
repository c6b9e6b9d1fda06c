// Area thumbnails on disk as the drawing cache writes them, and a log that
// keeps what it is told, for the area library tests.
#pragma once

#include "DrawIntf.h"
#include "GraphicLibAreas.h"
#include "LogUtils.h"
#include "Paths.h"
#include "TestEnv.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

namespace AreaThumbs {

inline QByteArray Png(int n, QColor c)
{
    QImage img(160, 120, QImage::Format_RGB888);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setPen(QPen(c, 4));
    p.drawRect(8, 8, 144, 104);
    p.drawLine(8, 112, 152, 8);
    QFont f = p.font();
    f.setPixelSize(40);
    p.setFont(f);
    p.drawText(QRect(0, 0, 160, 120), Qt::AlignCenter, QString::number(n));
    p.end();
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

inline void WriteFile(const QString& fileName, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QFile f(fileName);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

// The cache root of the test, with its "Cache" folder.
inline QString Root()
{
    const QString root = TestEnv::Root() + QStringLiteral("/drawcache/");
    QDir().mkpath(root + QStringLiteral("Cache"));
    return root;
}

// The preview of area n as the cache names it.
inline QString PreviewFile(const QString& root, const QString& fp, int n)
{
    return SharedFileName(root + QStringLiteral("Cache"),
                          fp + QStringLiteral("_%1.png").arg(n, 4, 10, QLatin1Char('0')));
}

inline TModelArea* AddArea(TDrawAttrib& attrib, const QString& title, bool locked = false)
{
    auto* a = static_cast<TModelArea*>(attrib.Areas()->AddNew());
    a->Title = title;
    a->Locked = locked;
    a->UniqID();
    return a;
}

class TCaptureLog : public TLogServerBase {
public:
    TCaptureLog() : TLogServerBase(llAll) {}
    int Add(const QString&, const QString& Action, const QString& Msg) override
    {
        Lines << Action + QStringLiteral(": ") + Msg;
        return 0;
    }
    QStringList Lines;
};

} // namespace AreaThumbs

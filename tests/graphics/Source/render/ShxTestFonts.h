// Small SHX fonts for the tests, written by our own writer.
#pragma once

#include "ShxFontLib.h"
#include "ShxSource.h"

#include <QDir>
#include <QFile>

#include <initializer_list>

namespace ShxTest {

// Shape bytes from a list of values (-128..255).
inline QByteArray Bytes(std::initializer_list<int> v)
{
    QByteArray b;
    for (int x : v)
        b.append(char(x & 0xFF));
    return b;
}

struct TShape {
    uint16_t Number;
    QByteArray Bytes;
    QByteArray Name = QByteArray();
};

// A font of that kind with the information record (above, below) first.
inline TShxSource Source(const QString& kind, int above, int below, std::initializer_list<TShape> shapes)
{
    TShxSource s;
    s.Kind = kind;
    s.Shapes.push_back({0, QByteArrayLiteral("test"), Bytes({above, below, 0, 0})});
    for (const TShape& sh : shapes)
        s.Shapes.push_back({sh.Number, sh.Name, sh.Bytes});
    return s;
}

inline std::unique_ptr<TShxFontLib> Font(int above, int below, std::initializer_list<TShape> shapes)
{
    return TShxFontLib::Parse(WriteShx(Source(QStringLiteral("shape"), above, below, shapes)), QStringLiteral("t.shx"));
}

inline void WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace ShxTest

#include "MemoryLog.h"

namespace ShxTest {

// Installs a memory log for the test's life.
class TLogScope {
public:
    TLogScope() : Log(std::make_shared<TMemoryLog>()) { SetDefaultLogServer(Log); }
    ~TLogScope() { SetDefaultLogServer(nullptr); }
    std::shared_ptr<TMemoryLog> Log;
};

} // namespace ShxTest

// A second process for the window message, mutex and shell tests.
//   serve <title>             a window that answers msg + wParam + lParam and ends on WM_CLOSE
//   send <hwnd> <msg> <w> <l> prints the result
//   post <hwnd> <msg> <w> <l> prints 1 or 0
//   find <title>              prints the handle (0 when none)
//   mutex <name>              prints 1 when the name is taken, then holds it until stdin closes
//   args <file> ...           writes its arguments, one a line, to file
#include "NamedMutex.h"
#include "WindowMessages.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return 2;
    QTextStream out(stdout);
    const QString mode = args[0];
    if (mode == QLatin1String("serve") && args.size() == 2) {
        TWindowHandle window(
            [](uint32_t msg, WPARAM w, LPARAM l) -> LRESULT {
                if (msg == WM_CLOSE) {
                    QCoreApplication::quit();
                    return 0;
                }
                return static_cast<LRESULT>(msg) + static_cast<LRESULT>(w) + l;
            },
            args[1]);
        out << window.Handle() << Qt::endl;
        return app.exec();
    }
    if ((mode == QLatin1String("send") || mode == QLatin1String("post")) && args.size() == 5) {
        const HWND hWnd = args[1].toULongLong();
        const uint32_t msg = args[2].toUInt();
        const WPARAM w = args[3].toULongLong();
        const LPARAM l = args[4].toLongLong();
        if (mode == QLatin1String("send"))
            out << SendMessage(hWnd, msg, w, l) << Qt::endl;
        else
            out << (PostMessage(hWnd, msg, w, l) ? 1 : 0) << Qt::endl;
        return 0;
    }
    if (mode == QLatin1String("find") && args.size() == 2) {
        out << FindWindow(args[1]) << Qt::endl;
        return 0;
    }
    if (mode == QLatin1String("mutex") && args.size() == 2) {
        TNamedMutex mutex(args[1]);
        out << (mutex.AlreadyExists() ? 1 : 0) << Qt::endl;
        std::string line;
        std::getline(std::cin, line);
        return 0;
    }
    if (mode == QLatin1String("args") && args.size() >= 2) {
        QFile file(args[1]);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        for (const QString& a : args.mid(2))
            file.write(a.toUtf8() + '\n');
        return 0;
    }
    return 2;
}

// A second program on the system clipboard: prints the Unicode text it finds
// there as hex of its UTF-16 code units, then, given an argument, puts that
// text on the clipboard and keeps it until its standard input closes.
#include <QApplication>
#include <QClipboard>
#include <QSocketNotifier>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString text = QApplication::clipboard()->text();
    QTextStream out(stdout);
    out << "text=" << QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2).toHex() << "\n";
    if (argc < 2) {
        out.flush();
        return 0;
    }
    QApplication::clipboard()->setText(QString::fromUtf8(argv[1]));
    out << "owner\n";
    out.flush();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[64];
        if (read(STDIN_FILENO, buf, sizeof buf) <= 0)
            app.quit();
    });
    return app.exec();
}

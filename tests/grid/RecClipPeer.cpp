// A second program with the tests' tree records: puts the records named on its
// command line (text then depth, in pairs) on the system clipboard through the
// object clipboard, says "owner", and keeps them until its standard input closes.
#include "Cliper.h"
#include "DatapageEnv.h"
#include "StorageFileMan.h"
#include "RecPage.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <memory>
#include <unistd.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    RegisterStorageServices();
    InitDatapageUnit();
    TTreeTestPage::Register();
    TClipperBoard& cb = CliperBoard();
    cb.Clear();
    for (int i = 1; i + 1 < argc; i += 2) {
        TTreeTextRec r;
        r.Texts[1] = QString::fromUtf8(argv[i]);
        r.deep = QByteArray(argv[i + 1]).toInt();
        r.rtype = dtData;
        cb.Add(&r);
    }
    cb.CopyToSysCliperBoard(0u, nullptr);
    QTextStream out(stdout);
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

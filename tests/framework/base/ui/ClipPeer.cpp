// Pastes from the system clipboard in a process of its own and prints every
// field of what arrived, for the two-process clipboard test.
#include "ClipSample.h"
#include "Cliper.h"
#include "StorageFileMan.h"

#include <QApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    RegisterStorageServices();
    RegisterClipSamples();
    TClipperBoard& board = CliperBoard();
    const int count = board.GetObjCount(0u);
    const auto& objs = board.GetObjs(TClipBase::StaticClass(), 0u);
    QTextStream out(stdout);
    out << "count=" << count << " pasted=" << objs.size() << "\n" << DescribeClipboard(board) << "\n";
    out.flush();
    return objs.isEmpty() ? 1 : 0;
}
